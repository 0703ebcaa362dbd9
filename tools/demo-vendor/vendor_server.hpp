#pragma once
// The demo vendor's HTTP services on 127.0.0.1: product-info, download-info,
// the archive parts, the latest-version service and a few small pages. Every
// answer allows any origin, because the page calls it from its own origin.

#include <atomic>
#include <memory>
#include <string>

#include "tools/demo-vendor/catalog.hpp"

namespace httplib {
class Server;
}

namespace orvane::demo {

struct VendorOptions {
    std::string latest_version = "1.0.0";
};

class VendorServer {
public:
    VendorServer(Catalog catalog, VendorOptions options);
    ~VendorServer();
    VendorServer(const VendorServer&) = delete;
    VendorServer& operator=(const VendorServer&) = delete;

    // Binds 127.0.0.1:`port` (0: a free port). Returns the port, or -1.
    int bind(int port);
    // "http://127.0.0.1:PORT/" once bound.
    const std::string& base_url() const { return base_url_; }
    // Serves until stop() is called (from any thread, also before run()).
    void run();
    void stop();

private:
    void add_routes();

    Catalog catalog_;
    VendorOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::string base_url_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> in_run_{false};
    std::atomic<bool> run_ended_{false};
};

}  // namespace orvane::demo
