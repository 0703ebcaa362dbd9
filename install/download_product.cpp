#include "install/download_product.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "install/download_files.hpp"
#include "install/download_info.hpp"
#include "install/http_client.hpp"
#include "install/product_record.hpp"

namespace orvane {

namespace {

// Passes events on and notes whether done_adding_product went out, so that
// the run's end can tell whether the page has been told already.
class RunEvents final : public EventSink {
public:
    explicit RunEvents(EventSink& inner) : inner_(inner) {}
    void emit(std::string_view event, const nlohmann::json& payload) override {
        if (event == "done_adding_product") announced_ = true;
        inner_.emit(event, payload);
    }
    bool announced() const { return announced_; }

private:
    EventSink& inner_;
    std::atomic<bool> announced_{false};
};

// One addition. Each step's completion starts the next one, so the run
// never holds a worker while it waits on the network or on its parts.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(const AddProductServices& services, DownloadParams params, std::function<void(Result<void>)> reply)
        : services_(services), params_(std::move(params)), reply_(std::move(reply)), events_(services.events) {}

    void begin() {
        guarded([this] { start(); });
    }

private:
    void start() {
        auto client = make_http_client(services_.runtime, HttpClientOptions{.ca_file = services_.ca_file});
        if (!client) return finish(std::unexpected(std::move(client.error())));
        client_ = std::move(*client);
        get_download_info(client_, services_.vendor.download_info_url, params_.purchaseKey, params_.downloadId, events_,
                          [self = shared_from_this()](Result<DownloadInfo> info) { self->guarded([&] { self->on_info(std::move(info)); }); });
    }

    void on_info(Result<DownloadInfo> info) {
        if (!info) return finish(std::unexpected(std::move(info.error())));
        info_ = std::move(*info);
        download_files(PartsRequest{.client = client_,
                                    .events = services_.events,
                                    .runtime = services_.runtime,
                                    .install_dir = params_.installDir,
                                    .product_name = info_.product_name,
                                    .urls = info_.urls,
                                    .tag = info_.tag,
                                    .download_id = params_.downloadId},
                       [self = shared_from_this()](Result<std::filesystem::path> folder) {
                           self->guarded([&] { self->on_parts(std::move(folder)); });
                       });
    }

    // Runs on the task pool: the cover copy, the measurement and the record
    // are short file work on the run's own task.
    void on_parts(Result<std::filesystem::path> folder) {
        if (!folder) return finish(std::unexpected(std::move(folder.error())));
        auto image = copy_cover_image(*folder, info_.file_name, services_.app_dir);
        if (!image) return finish(std::unexpected(std::move(image.error())));
        if (auto saved = save_product_metadata(services_.state, *folder, *image, info_); !saved) return finish(saved);
        emit_done_adding_product(events_, params_.downloadId, "Downloaded " + info_.product_name, 200);
        finish({});
    }

    // A step that throws ends the run like any failure instead of taking a
    // pool thread down with it.
    template <class F>
    void guarded(F&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            finish(fail(std::string("Task failed to join: task panicked: ") + e.what()));
        }
    }

    void finish(Result<void> outcome) {
        if (finished_.exchange(true)) return;
        if (!outcome && !events_.announced()) emit_done_adding_product(events_, params_.downloadId, outcome.error(), 400);
        // The run lets go of its client here; detached parts keep their own share.
        client_.reset();
        reply_(std::move(outcome));
    }

    const AddProductServices services_;
    const DownloadParams params_;
    std::function<void(Result<void>)> reply_;
    RunEvents events_;
    std::shared_ptr<HttpClient> client_;
    DownloadInfo info_;
    std::atomic<bool> finished_{false};
};

}  // namespace

void download_product(const AddProductServices& services, DownloadParams params, std::function<void(Result<void>)> reply) {
    auto run = std::make_shared<Run>(services, std::move(params), std::move(reply));
    services.runtime.spawn([run] { run->begin(); });
}

}  // namespace orvane
