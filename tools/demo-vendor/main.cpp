// orvane-demo-vendor: a small vendor of sample products on 127.0.0.1, for
// `make run`, the page's tests and the benchmarks.
//
//   orvane-demo-vendor [--port N] [--latest-version X] [--catalog-dir DIR]
//
// The first line on standard output is {"url":"http://127.0.0.1:PORT/"}.
// SIGINT or SIGTERM stops it with exit status 0.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/demo-vendor/catalog.hpp"
#include "tools/demo-vendor/vendor_server.hpp"

namespace {

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "orvane-demo-vendor: %s\nusage: orvane-demo-vendor [--port N] [--latest-version X] [--catalog-dir DIR]\n", why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    orvane::demo::VendorOptions options;
    std::string catalog_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) usage("missing value");
        const char* value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            if (*end != '\0' || n < 0 || n > 65535) usage("bad port");
            port = static_cast<int>(n);
        } else if (arg == "--latest-version") {
            options.latest_version = value;
        } else if (arg == "--catalog-dir") {
            catalog_dir = value;
        } else {
            usage("unknown option");
        }
    }

    // Signals are taken by one thread with sigwait, so every other thread
    // (the server's workers included) must block them from the start.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    orvane::demo::Catalog catalog = orvane::demo::build_demo_catalog();
    if (!catalog_dir.empty()) {
        try {
            orvane::demo::add_catalog_dir(catalog, catalog_dir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "orvane-demo-vendor: %s\n", e.what());
            return 1;
        }
    }

    orvane::demo::VendorServer server(std::move(catalog), options);
    if (server.bind(port) < 0) {
        std::fprintf(stderr, "orvane-demo-vendor: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%s\n", nlohmann::json{{"url", server.base_url()}}.dump().c_str());
    std::fflush(stdout);

    std::thread([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    }).detach();
    server.run();
    return 0;
}
