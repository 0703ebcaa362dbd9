#pragma once
// download_files: the product folder and one task per archive part, each
// fetching its part whole into memory and extracting it on the blocking pool
// as soon as it has arrived (download_and_unzip).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "base/result.hpp"
#include "base/task_runtime.hpp"
#include "install/http_client.hpp"

namespace orvane {

// `install_dir` joined with `product_name`. A name that is absolute or holds
// a ".." component is refused, since the product must stay inside the
// folder the user chose; an empty name gives `install_dir` itself.
[[nodiscard]] Result<std::filesystem::path> product_folder_path(const std::string& install_dir, const std::string& product_name);

// "Failed to download <url>: HTTP <code> <reason>".
[[nodiscard]] std::string failed_download_text(const std::string& url, long status);

// The standard reason phrase of an HTTP status, or "<unknown status code>".
[[nodiscard]] const char* reason_phrase(long status);

struct PartsRequest {
    std::shared_ptr<HttpClient> client;
    EventSink& events;
    TaskRuntime& runtime;
    std::string install_dir;
    std::string product_name;
    std::vector<std::string> urls;
    std::string tag;
    std::string download_id;
};

// Creates the product folder, starts every part, and calls `done` once, on
// the task pool: with the product folder when every part has succeeded, or
// with the first failure as soon as it is collected. Parts still running
// then go on detached (they keep the client alive); their results are dropped.
void download_files(PartsRequest request, std::function<void(Result<std::filesystem::path>)> done);

}  // namespace orvane
