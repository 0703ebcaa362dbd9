/*
 * Connects an httplib server to the devserver's Bridge. install_routes adds a pre-routing check of
 * origin and token, then the command, event-stream, config and test routes, and a catch-all that
 * serves the embedded page. Commands go to bridge.dispatcher and their replies come back through a
 * promise; events come from bridge.streams. begin_shutdown raises bridge.stopping and closes the
 * streams, so waiting command calls answer 503 and open event streams end.
 */
#include "tools/devserver/http_bridge.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "shell/assets/embedded_assets.hpp"
#include "shell/strict_json.hpp"

namespace orvane::devserver {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kKeepAlive = 15s;

std::string dump(const Json& value) {
    // Texts from the file system may hold invalid UTF-8; replace rather than fail.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void answer_json(httplib::Response& res, const Json& value, int status = 200) {
    res.status = status;
    res.set_content(dump(value), "application/json");
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

bool is_api_path(const std::string& path) {
    // These paths need the token even on GET; any other GET or HEAD is treated as a page file.
    return path == "/ipc" || path == "/events" || path == "/config" || path.starts_with("/test/");
}

// Runs one command call and answers once it has replied (tasks included).
void handle_ipc(Bridge& bridge, const httplib::Request& req, httplib::Response& res) {
    auto document = parse_strict_json(req.body);
    if (!document) return answer_text(res, 400, "The body is not JSON: " + document.error());
    const Json& body = document->value;
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
        return answer_text(res, 400, R"(The body must be {"cmd": NAME, "args": OBJECT})");
    // A missing or null `args` becomes an empty object; any other value that is not an object is
    // refused with 400.
    Json args = body.value("args", Json::object());
    if (args.is_null()) args = Json::object();
    if (!args.is_object()) return answer_text(res, 400, "`args` must be an object");

    // The promise is shared with the reply callback, so it outlives this handler when the handler
    // returns early at shutdown and the reply arrives later.
    auto reply = std::make_shared<std::promise<CommandReply>>();
    auto future = reply->get_future();
    bridge.dispatcher.dispatch(
        CommandCall{body["cmd"].get<std::string>(), std::move(args), pointers_below(document->duplicate_members, "/args")},
        [reply](CommandReply value) { reply->set_value(std::move(value)); });
    // A task may run for minutes (an addition); give up only at shutdown.
    while (future.wait_for(200ms) != std::future_status::ready) {
        if (bridge.stopping) return answer_text(res, 503, "The server is shutting down");
    }
    const auto value = future.get();
    // A value goes out as {"ok": true, "value": ...} and an error as {"ok": false, "error": ...},
    // both with status 200.
    answer_json(res, value ? Json{{"ok", true}, {"value", *value}} : Json{{"ok", false}, {"error", value.error()}});
}

void handle_events(Bridge& bridge, httplib::Response& res) {
    // Subscribe before answering, so nothing sent after the headers is missed.
    auto subscription = bridge.streams.subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    // The release callback removes the subscription from bridge.streams when httplib releases the
    // response, whatever ended it.
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscription, first = true](std::size_t, httplib::DataSink& sink) mutable {
            // The first call sends only a comment line, so the stream starts before any event
            // exists.
            if (first) {
                first = false;
                const std::string hello = ": connected\n\n";
                return sink.write(hello.data(), hello.size());
            }
            if (!sink.is_writable()) return false;  // the client has gone
            const auto message = subscription->next(kKeepAlive);
            // After close_all the wait returns at once and the stream ends with done().
            if (subscription->closed()) {
                sink.done();
                return true;
            }
            // A wait of kKeepAlive (15 s) with no event sends an SSE comment line, which clients
            // ignore.
            const std::string text = message ? *message : ": keep-alive\n\n";
            return sink.write(text.data(), text.size());
        },
        [&streams = bridge.streams, subscription](bool) { streams.unsubscribe(subscription); });
}

void handle_pick_folder(Bridge& bridge, const httplib::Request& req, httplib::Response& res) {
    auto document = parse_strict_json(req.body);
    if (!document || !document->value.is_object() || !document->value.contains("path") ||
        !(document->value["path"].is_string() || document->value["path"].is_null()))
        return answer_text(res, 400, R"(The body must be {"path": TEXT} or {"path": null})");
    const Json& path = document->value["path"];
    // A null path passes nullopt to bridge.picker.set_answer, and a text passes that text.
    bridge.picker.set_answer(path.is_null() ? std::nullopt : std::optional<std::string>(path.get<std::string>()));
    answer_json(res, Json::object());
}

void serve_page(const httplib::Request& req, httplib::Response& res) {
    if (auto asset = serve_asset(req.path)) {
        res.set_content(std::move(asset->body), asset->mime_type);
        return;
    }
    // A path with no embedded asset still answers 200, with a short notice.
    answer_text(res, 200, "Orvane Installer devserver: the interface is not built in. Commands are served at POST /ipc.");
}

}  // namespace

bool token_matches(std::string_view presented, std::string_view expected) {
    // Texts of different length fail at once. Texts of equal length are compared over every byte
    // with the differences OR-ed together, so the time taken does not depend on where they first
    // differ: "abc" against "abd" leaves a nonzero difference and fails.
    if (presented.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(presented[i] ^ expected[i]);
    return difference == 0;
}

void install_routes(httplib::Server& server, Bridge& bridge) {
    // Headers and body go out in separate writes; without this, Nagle's
    // algorithm and the client's delayed ACK add about 40 ms to each answer.
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([&bridge](const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        // A request whose Origin differs from bridge.origin is refused first; a request with no
        // Origin header passes this check.
        if (req.has_header("Origin") && req.get_header_value("Origin") != bridge.origin) {
            answer_text(res, 403, "Forbidden");
            return R::Handled;
        }
        // Page files need no token, so GET and HEAD outside the API paths go straight to routing.
        const bool page_file = (req.method == "GET" || req.method == "HEAD") && !is_api_path(req.path);
        if (page_file) return R::Unhandled;
        bool allowed = token_matches(req.get_header_value("X-Orvane-Token"), bridge.token);
        // Browsers cannot set headers on an EventSource, hence the query.
        if (!allowed && req.path == "/events") allowed = token_matches(req.get_param_value("token"), bridge.token);
        if (!allowed) {
            answer_text(res, 403, "Forbidden");
            return R::Handled;
        }
        return R::Unhandled;
    });

    server.Post("/ipc", [&bridge](const httplib::Request& req, httplib::Response& res) { handle_ipc(bridge, req, res); });
    server.Get("/events", [&bridge](const httplib::Request&, httplib::Response& res) { handle_events(bridge, res); });
    server.Get("/config", [&bridge](const httplib::Request&, httplib::Response& res) {
        answer_json(res, {{"transport", "http"}, {"vendor", bridge.page_config}});
    });
    server.Post("/test/pick-folder",
                [&bridge](const httplib::Request& req, httplib::Response& res) { handle_pick_folder(bridge, req, res); });
    server.Get("/test/launched", [&bridge](const httplib::Request&, httplib::Response& res) {
        answer_json(res, bridge.launcher.launched());
    });
    // Registered last so that the more specific GET routes above match first.
    server.Get(R"(/.*)", serve_page);
}

void begin_shutdown(Bridge& bridge) {
    // Set before the streams close; handle_ipc checks this flag every 200 ms while it waits.
    bridge.stopping = true;
    bridge.streams.close_all();
}

}  // namespace orvane::devserver
