#pragma once
// The command bridge between the page and the dispatcher, over WebKit.
//
// Each web view gets its own content manager with the bridge script and the
// native message handler, both in an isolated world and the script in the
// top frame only. Messages are accepted only while the view shows the
// application's own origin. Replies and events reach WebKit on the main
// thread only, each event once per listener, in the page that registered
// that listener; a page's listeners end when it is replaced (reload or
// navigation), so a reloaded page never receives the old page's events.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/dispatcher.hpp"
#include "shell/event_hub.hpp"

namespace orvane::gtk {

class WebBridge {
public:
    // Takes over `events`' delivery. Both references outlive the bridge.
    WebBridge(Dispatcher& dispatcher, EventHub& events, nlohmann::json page_config);
    WebBridge(const WebBridge&) = delete;
    WebBridge& operator=(const WebBridge&) = delete;

    // A new web view carrying the bridge (main thread).
    [[nodiscard]] WebKitWebView* new_view(WebKitWebContext* context, WebKitSettings* settings,
                                          bool controlled_by_automation);

private:
    struct Page {
        WebBridge* bridge = nullptr;
        std::uint64_t serial = 0;
        WebKitWebView* view = nullptr;  // not owned; the page ends with it
        std::uint64_t document = 0;     // bumped whenever a new document commits
        std::vector<std::pair<std::string, std::uint64_t>> listeners;  // (event, id)
    };

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer page);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer page);
    static void on_destroy(WebKitWebView*, gpointer page);

    void handle(Page& page, const std::string& text);
    void finish_call(std::uint64_t serial, std::uint64_t document, const nlohmann::json& id, bool has_id,
                     const std::string& cmd, const std::string& event, CommandReply reply);
    void deliver_event(std::string_view event, const nlohmann::json& payload,
                       const std::vector<EventListener>& listeners);
    void end_listeners(Page& page);
    Page* find(std::uint64_t serial);
    static void send(Page& page, const nlohmann::json& message);

    Dispatcher& dispatcher_;
    EventHub& events_;
    std::string script_;
    std::uint64_t next_serial_ = 1;
    // Main thread only.
    std::map<std::uint64_t, std::unique_ptr<Page>> pages_;
    std::map<std::uint64_t, std::uint64_t> listener_pages_;  // listener id -> page serial
};

}  // namespace orvane::gtk
