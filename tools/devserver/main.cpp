// orvane-devserver: the installer's backend without a window, speaking the
// page's command and event protocol over HTTP on 127.0.0.1. A development
// and test tool; the installer never starts it.

#include <sys/random.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include <httplib.h>

#include "base/app_dir.hpp"
#include "base/task_runtime.hpp"
#include "base/vendor_config.hpp"
#include "installer_context/installer_context.hpp"
#include "shell/dispatcher.hpp"
#include "tools/devserver/http_bridge.hpp"

namespace {

using namespace orvane;

constexpr const char* kUsage =
    "usage: orvane-devserver [--port N] [--download-info-url URL] [--product-info-url URL]\n"
    "                        [--latest-version-url URL] [--free-bundles-url URL]\n"
    "                        [--shop-url URL] [--site-url URL]\n";

struct Options {
    int port = 0;
    VendorConfig vendor = build_vendor_config();
};

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    const std::map<std::string, std::string VendorConfig::*> urls = {
        {"--download-info-url", &VendorConfig::download_info_url},
        {"--product-info-url", &VendorConfig::product_info_url},
        {"--latest-version-url", &VendorConfig::latest_version_url},
        {"--free-bundles-url", &VendorConfig::free_bundles_url},
        {"--shop-url", &VendorConfig::shop_url},
        {"--site-url", &VendorConfig::site_url},
    };
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return fail("missing value for " + name);
        }
        if (name == "--port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) return fail("invalid port: " + value);
            options.port = static_cast<int>(port);
        } else if (const auto it = urls.find(name); it != urls.end()) {
            options.vendor.*(it->second) = value;
        } else {
            return fail("unknown option " + name);
        }
    }
    return options;
}

Result<std::string> random_token() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const auto n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("getrandom: " + os_error_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "orvane-devserver: " << options.error() << "\n" << kUsage;
        return 2;
    }
    auto token = random_token();
    if (!token) {
        std::cerr << "orvane-devserver: " << token.error() << "\n";
        return 1;
    }

    // SIGINT and SIGTERM are taken by one thread with sigwait; block them
    // before any other thread starts so that every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Later standard output is the backend's own lines; keep them timely
    // for whoever reads the pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto setting = RuntimeSetting::new_(executable_dir);
    if (!setting) {
        std::cerr << "orvane-devserver: " << setting.error() << "\n";
        return 1;
    }
    InstallerContext state(std::move(*setting));
    TaskRuntime runtime;
    devserver::EventStreams streams;
    EventHub events([&streams](std::string_view event, const nlohmann::json& payload, const std::vector<EventListener>&) {
        streams.broadcast(event, payload);
    });
    devserver::RecordingLauncher launcher;
    devserver::PresetFolderPicker picker;
    Dispatcher dispatcher(state, events, runtime, launcher, picker, options->vendor, executable_dir);

    devserver::Bridge bridge{dispatcher, streams, launcher, picker, to_page_config(options->vendor), *token, {}};
    httplib::Server server;
    // Event streams and waiting /ipc calls each hold a worker.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_payload_max_length(16 * 1024 * 1024);
    devserver::install_routes(server, bridge);

    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0) {
            std::cerr << "orvane-devserver: cannot listen on 127.0.0.1\n";
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "orvane-devserver: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    bridge.origin = "http://127.0.0.1:" + std::to_string(port);

    std::thread([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        devserver::begin_shutdown(bridge);
        // stop() does nothing until the accept loop runs; a signal that
        // comes right after the first line would otherwise be lost.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    }).detach();

    // Written by hand to keep "url" first, as readers of the line expect.
    std::cout << R"({"url":)" << nlohmann::json(bridge.origin + "/").dump() << R"(,"token":)"
              << nlohmann::json(bridge.token).dump() << "}" << std::endl;

    server.listen_after_bind();
    std::cout.flush();
    std::fflush(stdout);
    // Running additions are abandoned, as when the installer quits: leave
    // without joining the task pools.
    std::_Exit(bridge.stopping ? 0 : 1);
}
