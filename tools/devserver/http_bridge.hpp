#pragma once
// The page's command and event protocol over HTTP on loopback: POST /ipc,
// GET /events (Server-Sent Events), GET /config, the two /test endpoints,
// and the embedded page itself. Every request but the page's own files
// needs the session token; a foreign Origin is refused.

#include <atomic>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "shell/dispatcher.hpp"
#include "tools/devserver/event_streams.hpp"
#include "tools/devserver/recorders.hpp"

namespace orvane::devserver {

struct Bridge {
    Dispatcher& dispatcher;
    EventStreams& streams;
    RecordingLauncher& launcher;
    PresetFolderPicker& picker;
    nlohmann::json page_config;  // the answer of GET /config
    std::string token;
    std::string origin;  // "http://127.0.0.1:PORT", known once bound
    std::atomic<bool> stopping{false};
};

// Adds the routes and the access check (and turns off Nagle's algorithm).
// `bridge` must outlive the server.
void install_routes(httplib::Server& server, Bridge& bridge);

// Ends waiting calls and event streams so that the server can stop.
void begin_shutdown(Bridge& bridge);

// Constant-time comparison of a presented token with the session's.
[[nodiscard]] bool token_matches(std::string_view presented, std::string_view expected);

}  // namespace orvane::devserver
