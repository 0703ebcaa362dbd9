// The cost of one command call on its way through: reading the page's
// message with the duplicate-noting reader (against the plain reader), the
// dispatcher's checks for an immediate command, the shell-open filter,
// handing an event to the listeners, and a whole POST /ipc round trip
// through the devserver's routes on loopback.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include <httplib.h>

#include "shell/app_config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/strict_json.hpp"
#include "tools/devserver/http_bridge.hpp"

namespace {

using namespace orvane;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A delete_installation message with nested args, used by both readers so that their costs
// compare.
const std::string kDeleteMessage =
    R"({"id":17,"cmd":"delete_installation","args":{"params":{"installPath":"/home/someone/Audio/Sound Kit 12","product_key":"PRODUCT-100012","delete_files":false}}})";

void BM_StrictRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_strict_json(kDeleteMessage));
}
BENCHMARK(BM_StrictRead);

void BM_PlainRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(kDeleteMessage));
}
BENCHMARK(BM_PlainRead);

void BM_ShellOpenFilter(benchmark::State& state) {
    const std::string address = "https://example.org/shop/products/sound-kit-12?ref=installer";
    for (auto _ : state) benchmark::DoNotOptimize(app_config::passes_shell_open_filter(address));
}
BENCHMARK(BM_ShellOpenFilter);

// A launcher and a picker that do nothing; the picker reports at once that no folder was chosen.
struct NullLauncher final : Launcher {
    void open_folder(const std::string&) override {}
    void open_url(const std::string&) override {}
};
struct NullPicker final : FolderPicker {
    void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

// A whole backend over a fresh temporary folder; each benchmark that needs one builds its own.
struct Backend {
    Backend()
        : dir(make_dir()),
          state(RuntimeSetting(fixed_app_dir(dir))),
          dispatcher(state, hub, runtime, launcher, picker, VendorConfig{}, fixed_app_dir(dir)) {}
    // The destructor body runs before the members are destroyed, so the folder is removed before
    // the runtime's pools are joined.
    ~Backend() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; a failure
    // throws.
    static fs::path make_dir() {
        std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }
    // Members are built in declaration order, so the folder exists before state reads it, and
    // everything the dispatcher is given exists before the dispatcher.
    fs::path dir;
    InstallerContext state;
    EventHub hub;
    // Two task threads and one blocking thread replace the core-based defaults.
    TaskRuntime runtime{2, 1};
    NullLauncher launcher;
    NullPicker picker;
    Dispatcher dispatcher;
};

// validate_path end to end: read the message, dispatch, reply.
void BM_DispatchValidatePath(benchmark::State& state) {
    Backend backend;
    const std::string message = R"({"id":3,"cmd":"validate_path","args":{"path":")" + backend.dir.string() + R"("}})";
    for (auto _ : state) {
        auto doc = parse_strict_json(message);
        Json reply;
        // Only the duplicate-member pointers under /args travel with the call.
        backend.dispatcher.dispatch(CommandCall{doc->value["cmd"].get<std::string>(), doc->value["args"],
                                                pointers_below(doc->duplicate_members, "/args")},
                                    [&](CommandReply r) { reply = std::move(*r); });
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_DispatchValidatePath);

// One download-progress event to two listeners, written as the window
// writes its messages.
void BM_EmitProgress(benchmark::State& state) {
    std::size_t bytes = 0;
    // The hub's writer is replaced by one that only counts the bytes each listener's message would
    // take.
    EventHub hub([&](std::string_view event, const Json& payload, const std::vector<EventListener>& listeners) {
        for (const auto& l : listeners)
            bytes += Json{{"kind", "event"}, {"handler", l.handler}, {"event", event}, {"payload", payload}}.dump().size();
    });
    // Handlers 1 and 3 listen for download-progress; handler 2 listens for another event.
    hub.listen("download-progress", 1);
    hub.listen("done_adding_product", 2);
    hub.listen("download-progress", 3);
    const Json payload = {{"id", "0b7c1f0e-5a8e-4a53-9d0f-3a1c2b4d5e6f"}, {"product_name", "Sound Kit 12"},
                          {"progress", 42.857142857142854}, {"status", 200}, {"statusMessage", "Installing..."}, {"tag", "sdk"}};
    for (auto _ : state) hub.emit("download-progress", payload);
    // bytes is handed to DoNotOptimize so that the counting is not optimised away.
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_EmitProgress);

// POST /ipc validate_path through the devserver's routes on loopback, one
// kept-alive connection.
void BM_IpcRoundTrip(benchmark::State& state) {
    Backend backend;
    devserver::EventStreams streams;
    devserver::RecordingLauncher launcher;
    devserver::PresetFolderPicker picker;
    // The bridge's token is "t", which each request below carries in X-Orvane-Token.
    devserver::Bridge bridge{backend.dispatcher, streams, launcher, picker, Json::object(), "t", {}};
    httplib::Server server;
    devserver::install_routes(server, bridge);
    // Binds to a free loopback port; the origin can only be set once that port is known.
    const int port = server.bind_to_any_port("127.0.0.1");
    bridge.origin = "http://127.0.0.1:" + std::to_string(port);
    // listen_after_bind blocks, so the server runs on its own thread until server.stop().
    std::thread thread([&] { server.listen_after_bind(); });
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);  // as browsers do
    const std::string body = Json{{"cmd", "validate_path"}, {"args", {{"path", backend.dir.string()}}}}.dump();
    for (auto _ : state) {
        auto res = client.Post("/ipc", {{"X-Orvane-Token", "t"}}, body, "application/json");
        // A missing or non-200 response ends the benchmark with an error.
        if (!res || res->status != 200) state.SkipWithError("request failed");
    }
    // Shutdown goes client first, then the bridge, then the server, whose thread can be joined
    // only once listening returns.
    client.stop();
    devserver::begin_shutdown(bridge);
    server.stop();
    thread.join();
}
// Uses real time because the work happens on the server's thread, and the benchmark thread's CPU
// time would miss it.
BENCHMARK(BM_IpcRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
