/*
 * Installs a product by fetching each archive part over HTTP and extracting it into a product
 * folder, sending progress events along the way. download_files checks and creates the folder,
 * then builds one shared PartsRun (the client, event sink, runtime, names and counts) and one
 * Collector, and spawns one task per URL. Each task fetches its part and emits progress once the
 * body has arrived. It then posts extraction to the blocking pool, and from there posts back to
 * the task pool. On that path and on every failure path, end_part counts the part as finished,
 * emits progress and hands the result to the Collector, which calls `done` once.
 */
#include "install/download_files.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/post.hpp>

#include "install/unzip.hpp"

namespace orvane {

namespace {

// The progress of one run, shared by its part tasks. Each count has its own
// lock; whoever needs both takes the downloaded-parts lock first.
class PartCounts {
public:
    // `parts_` is the URL count; download_files returns before building a run when there are no
    // URLs, so percent() never divides by zero.
    explicit PartCounts(std::size_t parts) : parts_(parts) {}

    // Both adders take the two locks in the same order, so they cannot deadlock, and percent()
    // sees both counts together.
    double add_downloaded() {
        std::lock_guard downloaded(downloaded_mutex_);
        std::lock_guard finished(finished_mutex_);
        ++downloaded_;
        return percent();
    }

    double add_finished() {
        std::lock_guard downloaded(downloaded_mutex_);
        std::lock_guard finished(finished_mutex_);
        ++finished_;
        return percent();
    }

private:
    // Each part counts twice, once downloaded and once finished, e.g. 4 parts with 3 downloaded
    // and 1 finished give 4 / 8 * 100 = 50. Failed parts are also counted as finished.
    double percent() const { return double(downloaded_ + finished_) / (2.0 * double(parts_)) * 100.0; }

    const std::size_t parts_;
    std::mutex downloaded_mutex_;
    std::size_t downloaded_ = 0;
    std::mutex finished_mutex_;
    std::size_t finished_ = 0;
};

// What every part task of one run shares. Each task holds it (and with it
// the client) until it ends, so detached parts keep what they need.
struct PartsRun {
    // The client, names and id are moved out of the request, so the caller must not use them
    // afterwards. The event sink and runtime are held by reference and must outlive every part
    // task.
    PartsRun(PartsRequest& r, std::filesystem::path product_folder)
        : client(std::move(r.client)), events(r.events), runtime(r.runtime), folder(std::move(product_folder)),
          product_name(std::move(r.product_name)), tag(std::move(r.tag)), download_id(std::move(r.download_id)),
          counts(r.urls.size()) {}

    std::shared_ptr<HttpClient> client;
    EventSink& events;
    TaskRuntime& runtime;
    std::filesystem::path folder;
    std::string product_name;
    std::string tag;
    std::string download_id;
    PartCounts counts;

    // Every progress event carries status 200 and "Installing...", whichever stage produced it.
    void emit_progress(double percent) const {
        events.emit("download-progress", {{"id", download_id},
                                          {"product_name", product_name},
                                          {"progress", percent},
                                          {"status", 200},
                                          {"statusMessage", "Installing..."},
                                          {"tag", tag}});
    }
};

// Gathers the parts' results in the order they end: the first failure, or
// success once all have succeeded, is passed on exactly once.
class Collector {
public:
    Collector(std::size_t parts, std::filesystem::path folder, std::function<void(Result<std::filesystem::path>)> done)
        : remaining_(parts), folder_(std::move(folder)), done_(std::move(done)) {}

    // With 3 parts, two successes take `remaining_` from 3 to 2 to 1 and return. A third success
    // reaches 0 and answers with the folder. A failure skips the decrement and answers at once.
    void collect(Result<void> part) {
        std::function<void(Result<std::filesystem::path>)> done;
        {
            std::lock_guard lock(mutex_);
            if (!done_) return;  // the run has already been answered
            if (part && --remaining_ > 0) return;
            // `done` is moved out under the lock and called after the lock is released, so the
            // callback does not run while holding the mutex; clearing `done_` makes every later
            // result stop at the check above.
            done = std::move(done_);
            done_ = nullptr;
        }
        if (part) done(folder_);
        else done(std::unexpected(std::move(part.error())));
    }

private:
    std::mutex mutex_;
    std::size_t remaining_;
    const std::filesystem::path folder_;
    std::function<void(Result<std::filesystem::path>)> done_;
};

// The end of one part, whatever its result: the finished count and its
// event, then the result goes to the collector.
void end_part(const std::shared_ptr<PartsRun>& run, const std::shared_ptr<Collector>& collector, Result<void> result) {
    // The finished event goes out before the result is collected, so when every part succeeds the
    // 100 percent event precedes the call to `done`.
    run->emit_progress(run->counts.add_finished());
    collector->collect(std::move(result));
}

std::string panic_text(const char* what) { return std::string("task panicked: ") + what; }

// One part: fetch, first event, extraction on the blocking pool, second event.
void download_and_unzip(std::shared_ptr<PartsRun> run, std::shared_ptr<Collector> collector, std::string url) {
    // Flushed at once so the line appears even when stdout is a buffered pipe.
    std::fputs("Start Download\n", stdout);
    std::fflush(stdout);
    // The client pointer is copied first because `run` is moved into the callback below.
    auto client = run->client;
    client->get(url, BodyPolicy::only_on_success,
                [run = std::move(run), collector = std::move(collector), url](Result<HttpResponse> response) mutable {
                    // A transport failure ends the part without a downloaded step.
                    if (!response) return end_part(run, collector, std::unexpected(std::move(response.error())));
                    // Any status outside 200..299 fails the part, e.g. 404 gives "Failed to
                    // download <url>: HTTP 404 Not Found".
                    if (response->status < 200 || response->status > 299)
                        return end_part(run, collector, fail(failed_download_text(url, response->status)));
                    run->emit_progress(run->counts.add_downloaded());
                    // The buffer moves to the extraction and is freed when it ends.
                    asio::post(run->runtime.blocking(), [run, collector, archive = std::move(response->body)]() mutable {
                        Result<void> extracted;
                        // An exception from extraction becomes a failed result, so the part still
                        // reaches end_part and the collector is never left waiting.
                        try {
                            extracted = unzip_bytes_to_dir(std::move(archive), run->folder);
                        } catch (const std::exception& e) {
                            extracted = fail(panic_text(e.what()));
                        }
                        // Posting back means that, on this path, end_part and `done` run on the
                        // task pool rather than on a blocking thread.
                        asio::post(run->runtime.tasks(), [run, collector, extracted = std::move(extracted)]() mutable {
                            end_part(run, collector, std::move(extracted));
                        });
                    });
                });
}

}  // namespace

Result<std::filesystem::path> product_folder_path(const std::string& install_dir, const std::string& product_name) {
    const std::filesystem::path name(product_name);
    bool climbs = false;
    // Every path component is compared, so "a/../b" is refused as well as "..", while "a..b"
    // passes because no component equals "..".
    for (const auto& component : name)
        if (component == "..") climbs = true;
    // has_root_directory also refuses rooted names that are not absolute, such as "\x" on Windows.
    if (name.is_absolute() || name.has_root_directory() || climbs)
        return fail("Invalid product name: " + product_name + " would lie outside the install folder");
    // An empty name returns `install_dir` as is, because joining an empty path would append a
    // trailing separator.
    if (product_name.empty()) return std::filesystem::path(install_dir);
    return std::filesystem::path(install_dir) / name;
}

// Only the listed codes have a phrase; any other, e.g. 299, falls to the default text.
const char* reason_phrase(long status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

// e.g. status 503 gives "Failed to download <url>: HTTP 503 Service Unavailable".
std::string failed_download_text(const std::string& url, long status) {
    return "Failed to download " + url + ": HTTP " + std::to_string(status) + " " + reason_phrase(status);
}

void download_files(PartsRequest request, std::function<void(Result<std::filesystem::path>)> done) {
    auto folder = product_folder_path(request.install_dir, request.product_name);
    // A refused name is reported before anything is created on disk.
    if (!folder) return done(std::unexpected(std::move(folder.error())));
    std::error_code ec;
    // create_directories also succeeds when the folder already exists; on failure, the OS error
    // code becomes the failure text.
    std::filesystem::create_directories(*folder, ec);
    if (ec) return done(fail(os_error_text(ec.value())));
    // With no URLs, `done` is called at once on the caller's thread with the created folder.
    if (request.urls.empty()) return done(*folder);

    // PartsRun takes only the count of `urls`, so the URLs are still intact for the loop below.
    auto run = std::make_shared<PartsRun>(request, *folder);
    auto collector = std::make_shared<Collector>(request.urls.size(), *folder, std::move(done));
    // Every part is started before any result is looked at.
    for (std::string& url : request.urls)
        request.runtime.spawn([run, collector, url = std::move(url)] { download_and_unzip(run, collector, url); });
}

}  // namespace orvane
