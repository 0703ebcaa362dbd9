#pragma once
// The HTTP client of one add-product run, shared by the run and its part
// tasks and released when the last of them lets go (detached parts included).
//
// One libcurl multi handle per client, driven by one thread of the client's
// own, so that any number of requests wait on the network without holding a
// runtime worker each. A request's completion is posted to the runtime's task
// pool; the driver thread never runs user code.
//
// Settings are the library's defaults but for a few chosen ones: TLS verified
// against the system's authorities, redirects followed as a browser does (at
// most 10), at most 20 idle connections kept. No time-out, header, cookie or
// credential of our own.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/task_runtime.hpp"

namespace orvane {

struct HttpResponse {
    long status = 0;
    std::string content_type;           // the Content-Type header, empty when absent
    std::vector<unsigned char> body;
};

enum class BodyPolicy {
    always,           // read the body whatever the status
    only_on_success,  // a status outside 200..299 ends the request without reading its body
};

struct HttpClientOptions {
    // A PEM file of certificate authorities to trust instead of the system's.
    // Only tests set it.
    std::string ca_file;
};

class HttpClient {
public:
    using Completion = std::function<void(Result<HttpResponse>)>;

    virtual ~HttpClient() = default;

    // Sends a GET for `url` unchanged. `done` runs once, on the runtime's task
    // pool, with the response or the client's error text. Pending requests
    // count as work of the task pool, so TaskRuntime::join() waits for them.
    virtual void get(std::string url, BodyPolicy policy, Completion done) = 0;
};

// Fails when libcurl cannot be set up (its TLS support unusable included).
[[nodiscard]] Result<std::shared_ptr<HttpClient>> make_http_client(TaskRuntime& runtime, HttpClientOptions options = {});

}  // namespace orvane
