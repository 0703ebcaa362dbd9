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
};

// Starts the run and returns at once; `reply` is called exactly once, from a
// runtime thread, with success or the run's error text.
void download_product(const AddProductServices& services, DownloadParams params,
                      std::function<void(Result<void>)> reply);

}  // namespace orvane
