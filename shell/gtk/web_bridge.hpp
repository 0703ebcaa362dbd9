#pragma once
// The command bridge between the page and the dispatcher, over WebKit.
//
// Each web view gets its own content manager with the bridge script and the
// native message handler, both in an isolated world and the script in the
// top frame only. Messages are accepted only while the view shows the
// application's own origin. Every message names the document it came from;
// replies and events go back to that document only, on the main thread,
// each event once per listener. A document's listeners end when a newer
// document of the same view speaks, so a reloaded page never receives the
// old page's events as well as its own.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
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
        WebKitWebView* view = nullptr;       // null once the view is gone
        std::string document;                // token of the newest document heard from
        std::set<std::string> old_documents;
        std::vector<std::pair<std::string, std::uint64_t>> listeners;  // (event, id) of `document`
    };
    struct Owner {
        std::uint64_t serial;
        std::string document;
    };

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer page);
    static void on_destroy(WebKitWebView*, gpointer page);

    void handle(Page& page, std::string_view message);
    void finish_call(const Owner& owner, const nlohmann::json& id, const std::string& cmd, const std::string& event,
                     CommandReply reply);
    void deliver_event(std::string_view event, const nlohmann::json& payload,
                       const std::vector<EventListener>& listeners);
    void end_listeners(Page& page);
    Page* find(const Owner& owner);
    static void send(Page& page, const std::string& document, const nlohmann::json& message);

    Dispatcher& dispatcher_;
    EventHub& events_;
    std::string script_;
    std::uint64_t next_serial_ = 1;
    // Main thread only.
    std::map<std::uint64_t, std::unique_ptr<Page>> pages_;
    std::map<std::uint64_t, Owner> listener_owners_;  // listener id -> its document
};

}  // namespace orvane::gtk
