#pragma once
// Helpers for the add-product tests: an event sink that records, a library
// in a temporary folder and one call that runs an addition to its reply.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.hpp"
#include "base/task_runtime.hpp"
#include "install/download_product.hpp"
#include "installer_context/installer_context.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane::testing {

struct Event {
    std::string name;
    nlohmann::json payload;
};

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The events of one addition, in the order they were sent.
    std::vector<Event> of(const std::string& download_id) const {
        std::vector<Event> out;
        for (const Event& e : events())
            if (e.payload.value("id", e.payload.value("downloadId", "")) == download_id) out.push_back(e);
        return out;
    }

    // Waits (generously) until `pred` holds for the recorded events.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(events_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

inline std::vector<double> progress_values(const std::vector<Event>& events) {
    std::vector<double> out;
    for (const Event& e : events)
        if (e.name == "download-progress") out.push_back(e.payload.at("progress").get<double>());
    return out;
}

// A library and an executable folder of their own, in a temporary folder.
struct Installation {
    TempDir root;
    std::filesystem::path app_dir = root / "app";
    InstallerContext state{[this] {
        std::filesystem::create_directories(app_dir);
        return RuntimeSetting::new_(fixed_app_dir(app_dir)).value();
    }()};
    RecordingSink events;
    TaskRuntime runtime{2, 2};  // few task threads: a run that pinned a thread while waiting would stall

    AddProductServices services(const std::string& download_info_url, std::string ca_file = {}) {
        VendorConfig vendor;
        vendor.download_info_url = download_info_url;
        return AddProductServices{state, events, runtime, vendor, fixed_app_dir(app_dir), std::move(ca_file)};
    }

    std::optional<InstalledProduct> record(const std::string& product_key) {
        return state.inspect([&](const RuntimeSetting& s) -> std::optional<InstalledProduct> {
            auto it = s.product_library().find(product_key);
            if (it == s.product_library().end()) return std::nullopt;
            return it->second;
        });
    }
};

// Starts an addition; the future holds its reply.
inline std::future<Result<void>> start_addition(const AddProductServices& services, DownloadParams params) {
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    download_product(services, std::move(params), [promise](Result<void> r) { promise->set_value(std::move(r)); });
    return future;
}

inline Result<void> add_product(const AddProductServices& services, DownloadParams params) {
    auto future = start_addition(services, std::move(params));
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return fail("test: no reply in time");
    return future.get();
}

}  // namespace orvane::testing
