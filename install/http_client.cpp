/*
 * Runs HTTP GETs on libcurl for the installer: each client owns one multi handle and one driver
 * thread. get() builds a Transfer with its easy handle and queues it under mutex_; the driver
 * thread moves queued transfers into the multi handle, pumps them, and hands each finished one to
 * finish(), which turns libcurl's result into a Result<HttpResponse>. complete() posts that
 * outcome to the runtime's task pool together with the transfer's work guard, so the pool counts a
 * request as work from get() until its completion has run. Only the driver thread touches the
 * multi handle and active_; queued_ and stopping_ are shared under mutex_.
 */
#include "install/http_client.hpp"

#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <curl/curl.h>

#include "base/huge_pages.hpp"

namespace orvane {

namespace {

constexpr long kMaxRedirects = 10;      // what browsers allow
// Passed to CURLMOPT_MAXCONNECTS: the multi handle keeps at most this many open connections cached
// for reuse.
constexpr long kMaxIdleConnections = 20;
// Receive buffer size in bytes (512 KiB) given to each transfer through CURLOPT_BUFFERSIZE.
constexpr long kReceiveBuffer = 512 * 1024;

using WorkGuard = asio::executor_work_guard<asio::thread_pool::executor_type>;

// libcurl's description of a failure, with the transfer's own detail when
// it says more: the one place where CURLcode becomes our text.
std::string curl_error_text(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) text += std::string(": ") + detail;
    return text;
}

// One request from get() to its completion. The Transfer owns its easy handle and frees it when
// destroyed, so dropping the Transfer is how every path gives back libcurl's resources.
struct Transfer {
    Transfer(std::string u, BodyPolicy p, HttpClient::Completion d, WorkGuard g)
        : url(std::move(u)), policy(p), done(std::move(d)), guard(std::move(g)) {}
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }

    CURL* easy = nullptr;
    std::string url;
    BodyPolicy policy;
    HttpClient::Completion done;
    // Keeps the task pool's executor counted as busy until the completion has been posted and has
    // run.
    WorkGuard guard;
    HttpResponse response;
    bool head_seen = false;
    bool body_refused = false;   // stopped after the head by BodyPolicy::only_on_success
    // Set when the body cannot be stored; it also stops the transfer through a short write.
    bool out_of_memory = false;
    // libcurl writes the transfer's detailed message here through CURLOPT_ERRORBUFFER; it stays
    // empty when libcurl has none.
    char error[CURL_ERROR_SIZE] = {};
};

// Called with each piece of the final response's body (the bodies of
// redirects are not passed on).
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The first piece means the final response's head is complete, so its status is read here,
    // before any byte is kept.
    if (!t->head_seen) {
        t->head_seen = true;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
        if (t->policy == BodyPolicy::only_on_success && (t->response.status < 200 || t->response.status > 299)) {
            t->body_refused = true;
            return 0;  // ends the transfer with CURLE_WRITE_ERROR, which finish() expects
        }
        // Stays -1 when the server sent no Content-Length; the body then grows piece by piece.
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        try {
            if (length > 0) {
                t->response.body.reserve(static_cast<std::size_t>(length));
                // Filled once, front to back, with hundreds of megabytes:
                // huge pages spare the kernel most of its page faults.
                advise_huge_pages(t->response.body.data(), t->response.body.capacity());
            }
        } catch (const std::exception&) {
            // A length we cannot reserve is no error yet: the body may still fit.
        }
    }
    try {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        // A throw from the vector's growth becomes a flag, because an exception must not pass
        // through libcurl's C callback.
        t->response.body.insert(t->response.body.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
    // Returning n tells libcurl the whole piece was taken; any other value aborts the transfer.
    return n;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient(TaskRuntime& runtime, HttpClientOptions options, CURLM* multi)
        : runtime_(runtime), options_(std::move(options)), multi_(multi), driver_([this] { drive(); }) {}

    ~CurlHttpClient() override {
        {
            // stopping_ is set under the mutex that drive() checks at the top of each pass; the
            // wakeup then breaks curl_multi_poll, so the thread sees it at once instead of after
            // up to a second.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        driver_.join();
        // Requests still here have no one left to answer: a request keeps
        // the client alive through its completion whenever someone waits.
        for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
        // Destroying the transfers frees their easy handles and drops their work guards without
        // running their completions; the handles are removed from the multi handle before they are
        // freed.
        active_.clear();
        queued_.clear();
        curl_multi_cleanup(multi_);
    }

    // Callable from any thread: it only prepares the easy handle and queues the transfer under the
    // mutex, leaving every multi-handle call to the driver thread.
    void get(std::string url, BodyPolicy policy, Completion done) override {
        auto t = std::make_unique<Transfer>(std::move(url), policy, std::move(done),
                                            asio::make_work_guard(runtime_.tasks().get_executor()));
        t->easy = curl_easy_init();
        if (!t->easy) {
            // A failure to create the easy handle is still reported through the task pool, like
            // any other completion.
            complete(std::move(t), fail("Failed to initialize the HTTP request"));
            return;
        }
        CURL* e = t->easy;
        curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Only http and https are accepted, for the first URL and, with the redirect setting
        // below, for every redirect target.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        // An empty ca_file leaves libcurl's default authority store in place.
        if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(t));
        }
        // Wakes the driver out of curl_multi_poll so the new request is added without waiting for
        // the poll's time-out.
        curl_multi_wakeup(multi_);
    }

private:
    void drive() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> arrived;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                // The whole queue is taken in one swap, so the lock is held only briefly and get()
                // never waits on network work.
                arrived.swap(queued_);
            }
            for (auto& t : arrived) {
                CURL* easy = t->easy;
                if (const CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
                    // A handle the multi handle refuses is answered at once with libcurl's message
                    // and never enters active_.
                    complete(std::move(t), fail(curl_multi_strerror(rc)));
                    continue;
                }
                active_.emplace(easy, std::move(t));
            }
            int running = 0;
            // Moves every transfer as far as it can go without blocking; on_body is called from
            // inside this call.
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                const CURLcode code = msg->data.result;
                // Removed from the multi handle before finish() and complete() destroy the
                // transfer and its easy handle.
                curl_multi_remove_handle(multi_, easy);
                auto node = active_.extract(easy);
                finish(std::move(node.mapped()), code);
            }
            // Sleeps until a socket is ready, get() or the destructor sends a wakeup, or 1000 ms
            // pass.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    void finish(std::unique_ptr<Transfer> t, CURLcode code) {
        // A refused body ended the transfer with CURLE_WRITE_ERROR, so this is checked before
        // code; its status was already read in on_body, and the request still succeeds, with an
        // empty body.
        if (t->body_refused) {
            t->response.body.clear();
        } else if (t->out_of_memory) {
            complete(std::move(t), fail("out of memory while reading the response body"));
            return;
        } else if (code != CURLE_OK) {
            const std::string text = curl_error_text(code, t->error);
            complete(std::move(t), fail(text));
            return;
        } else {
            // The status is read here because on_body never runs for a response without a body,
            // which would leave the status at 0.
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->response.status);
        }
        const char* type = nullptr;
        // type points into storage owned by the easy handle, so it is copied into the response
        // before complete() destroys the transfer.
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
        if (type) t->response.content_type = type;
        HttpResponse response = std::move(t->response);
        complete(std::move(t), std::move(response));
    }

    // Hands the outcome to the task pool. The transfer (its easy handle) is
    // released here; its completion and work guard travel with the outcome.
    void complete(std::unique_ptr<Transfer> t, Result<HttpResponse> outcome) {
        // Because the guard lives inside the posted lambda, the pool's outstanding work never
        // drops to zero between the post and the run of done.
        asio::post(runtime_.tasks(), [done = std::move(t->done), guard = std::move(t->guard),
                                      outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    }

    TaskRuntime& runtime_;
    const HttpClientOptions options_;
    CURLM* const multi_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Transfer>> queued_;          // guarded by mutex_
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // the driver thread's own
    std::thread driver_;  // last: started once everything above exists
};

}  // namespace

Result<std::shared_ptr<HttpClient>> make_http_client(TaskRuntime& runtime, HttpClientOptions options) {
    // A function-local static, so curl_global_init runs once across all clients and threads; a
    // failure is kept, and every later call fails with the same text.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK) return fail(curl_error_text(global, nullptr));
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // A libcurl built without TLS could not reach https URLs, so such a build is refused up front.
    if (!info || !(info->features & CURL_VERSION_SSL)) return fail("The HTTP client has no TLS support");
    CURLM* multi = curl_multi_init();
    if (!multi) return fail("Failed to initialize the HTTP client");
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(runtime, std::move(options), multi));
}

}  // namespace orvane
