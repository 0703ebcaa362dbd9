// The two halves of the add-product benchmark that need our code:
//
//   orvane-add-product-bench add DOWNLOAD_INFO_URL KEY INSTALL_DIR APP_DIR
//       one whole addition (download-info, parts, extraction, cover, record)
//   orvane-add-product-bench extract OUT_DIR PART.zip...
//       the parts read into memory first, then extracted all at once on the
//       blocking pool, as an addition does once its parts have arrived
//
// Each ends with one line "wall_s=… peak_rss_mib=…" on standard error; an
// addition first prints when its progress events came.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "base/task_runtime.hpp"
#include "install/download_product.hpp"
#include "install/unzip.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when each progress event came, to show where an addition's time goes.
class TimingSink final : public orvane::EventSink {
public:
    explicit TimingSink(Clock::time_point start) : start_(start) {}
    void emit(std::string_view event, const nlohmann::json&) override {
        if (event != "download-progress") return;
        std::lock_guard lock(mutex_);
        times_.push_back(std::chrono::duration<double>(Clock::now() - start_).count());
    }
    std::string timeline() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (double t : times_) out += (out.empty() ? "" : ",") + std::to_string(t).substr(0, 5);
        return out;
    }

private:
    Clock::time_point start_;
    std::mutex mutex_;
    std::vector<double> times_;
};

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int report(Clock::time_point start, const orvane::Result<void>& outcome) {
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome) {
        std::fprintf(stderr, "failed: %s\n", outcome.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "wall_s=%.3f peak_rss_mib=%.1f\n", wall, peak_rss_mib());
    return 0;
}

int add(const std::string& info_url, const std::string& key, const std::string& install_dir, const std::string& app_dir) {
    auto setting = orvane::RuntimeSetting::new_(orvane::fixed_app_dir(app_dir));
    if (!setting) {
        std::fprintf(stderr, "library: %s\n", setting.error().c_str());
        return 1;
    }
    orvane::InstallerContext state(std::move(*setting));
    orvane::TaskRuntime runtime;
    const auto start = Clock::now();
    TimingSink events(start);
    orvane::VendorConfig vendor;
    vendor.download_info_url = info_url;
    std::promise<orvane::Result<void>> done;
    orvane::download_product({state, events, runtime, vendor, orvane::fixed_app_dir(app_dir)}, {key, "bench", install_dir},
                             [&](orvane::Result<void> r) { done.set_value(std::move(r)); });
    auto outcome = done.get_future().get();
    std::fprintf(stderr, "progress events at %s s\n", events.timeline().c_str());
    return report(start, outcome);
}

int extract(const std::string& out, const std::vector<std::string>& parts) {
    std::vector<std::vector<unsigned char>> archives;
    for (const auto& p : parts) {
        std::ifstream in(p, std::ios::binary);
        archives.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    orvane::TaskRuntime runtime;
    std::vector<std::future<orvane::Result<void>>> results;
    const auto start = Clock::now();
    for (auto& archive : archives) {
        auto task = std::make_shared<std::packaged_task<orvane::Result<void>()>>(
            [archive = std::move(archive), out]() mutable { return orvane::unzip_bytes_to_dir(std::move(archive), out); });
        results.push_back(task->get_future());
        runtime.spawn_blocking([task] { (*task)(); });
    }
    orvane::Result<void> outcome;
    for (auto& r : results)
        if (auto one = r.get(); !one && outcome) outcome = one;
    return report(start, outcome);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "add") return add(args[1], args[2], args[3], args[4]);
    if (args.size() >= 3 && args[0] == "extract") return extract(args[1], {args.begin() + 2, args.end()});
    std::fprintf(stderr,
                 "usage: orvane-add-product-bench add DOWNLOAD_INFO_URL KEY INSTALL_DIR APP_DIR\n"
                 "       orvane-add-product-bench extract OUT_DIR PART.zip...\n");
    return 2;
}
