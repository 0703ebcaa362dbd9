#pragma once
// download_product: one addition from purchase key to library record.

#include <functional>
#include <string>

#include "base/app_dir.hpp"
#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "base/task_runtime.hpp"
#include "base/vendor_config.hpp"
#include "installer_context/installer_context.hpp"

namespace orvane {

struct DownloadParams {
    std::string purchaseKey;
    std::string downloadId;
    std::string installDir;
};

// What a run needs from the program. All references outlive every run
// (detached part tasks included).
struct AddProductServices {
    InstallerContext& state;
    EventSink& events;
    TaskRuntime& runtime;
    VendorConfig vendor;
    AppDirFn app_dir;
    // Certificate authorities (a PEM file) that the run's HTTP client trusts
    // instead of the system's. Empty in the product; set by tests that serve
    // HTTPS with an authority of their own.
    std::string ca_file = {};
};

// Starts the run and returns at once; `reply` is called exactly once, from a
// runtime thread, with success or the run's error text.
//
// Every run ends with exactly one "done_adding_product": status 200 and
// "Downloaded <name>" on success; status 400 with the refusal or the
// "Something went wrong" message for an answer of the download-info service
// outside 200..299; status 400 with the run's error text for every other
// failure, so that the page never keeps a progress card of a finished run.
// It comes after every progress event of the parts that the run collected.
void download_product(const AddProductServices& services, DownloadParams params,
                      std::function<void(Result<void>)> reply);

}  // namespace orvane
