#pragma once
// An HTTP(S) server on 127.0.0.1 for the duration of a test: routes are
// added on `http`, then start() serves them from a thread of its own until
// the object is destroyed.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace orvane::testing {

class LoopbackServer {
public:
    LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}
    // HTTPS with the given PEM certificate chain and key.
    LoopbackServer(const std::string& cert_file, const std::string& key_file)
        : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), scheme_("https") {}

    ~LoopbackServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    httplib::Server& http() { return *server_; }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    int port_ = 0;
    std::thread thread_;
};

}  // namespace orvane::testing
