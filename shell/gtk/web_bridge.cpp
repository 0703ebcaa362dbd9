/*
 * Connects web views to the dispatcher. new_view builds each view with its own content manager and
 * a Page record. on_message and handle split each "token\nJSON" message, work out which document
 * of the view is current, and dispatch the command. finish_call and deliver_event then send
 * replies and events, on the main thread, only to the document they belong to. Listener ids are
 * kept in the page's list and in listener_owners_, so they can be unregistered when the document
 * is replaced or the view is destroyed. Pages are never erased from pages_, so the Page pointers
 * held by signal handlers stay valid.
 */
#include "shell/gtk/web_bridge.hpp"

#include <string_view>

#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_scripts.hpp"
#include "shell/strict_json.hpp"

namespace orvane::gtk {
namespace {

using Json = nlohmann::json;

// Page data may hold invalid UTF-8 (file names); it is replaced rather than
// allowed to throw.
std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool shows_app_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

// A value gives ok true with "value"; an error gives ok false with "error". Both carry the call's
// id so the page can match the reply to its call.
Json reply_message(const Json& id, CommandReply reply) {
    if (reply) return {{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", std::move(*reply)}};
    return {{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", std::move(reply.error())}};
}

}  // namespace

WebBridge::WebBridge(Dispatcher& dispatcher, EventHub& events, Json page_config)
    : dispatcher_(dispatcher), events_(events), script_(bridge_script(page_config)) {
    // From here on the hub passes each emitted event with its listeners to deliver_event, which
    // moves the work to the main thread before touching pages.
    events_.set_deliver([this](std::string_view event, const Json& payload, const std::vector<EventListener>& listeners) {
        deliver_event(event, payload, listeners);
    });
}

WebKitWebView* WebBridge::new_view(WebKitWebContext* context, WebKitSettings* settings, bool controlled_by_automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script is injected at document start, in the top frame and the bridge world, and the
    // handler is registered in that same world, so the page's own scripts cannot post to it.
    WebKitUserScript* script =
        webkit_user_script_new_for_world(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              controlled_by_automation, nullptr));
    g_object_unref(content);  // the view holds it

    auto page = std::make_unique<Page>();
    page->bridge = this;
    // Serials start at 1 and only grow, so an Owner's serial never refers to a different view.
    page->serial = next_serial_++;
    page->view = view;
    Page* raw = page.get();
    // The Page lives behind a unique_ptr, so `raw` keeps its address when the map grows; both
    // signal handlers depend on that.
    pages_.emplace(raw->serial, std::move(page));

    // `script-message-received` hands over a WebKitJavascriptResult. The
    // Page outlives both signals: it stays (without its view) for good.
    g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(on_message), raw);
    g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), raw);
    return view;
}

void WebBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<Page*>(data);
    // A message that arrives after the view is destroyed is ignored.
    if (!page->view) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    // jsc_value_to_string returns a newly allocated copy, which is freed once it has been copied
    // into `message`.
    char* text = jsc_value_to_string(value);
    const std::string message(text);
    g_free(text);
    page->bridge->handle(*page, message);
}

void WebBridge::handle(Page& page, std::string_view message) {
    // The script only relays on our own origin; this guards a message that
    // was on its way while the view moved to another site.
    if (!shows_app_origin(page.view)) return;
    const auto newline = message.find('\n');
    // A message without a newline, or with an empty token, is dropped without a reply.
    if (newline == std::string_view::npos || newline == 0) return;
    const std::string document(message.substr(0, newline));
    // For example, token A speaks and a reload then brings B. A moves to old_documents, A's
    // listeners are unregistered and B becomes current, so a late message from A is dropped. The
    // first document of a view finds `document` empty, so nothing is recorded as old.
    if (document != page.document) {
        if (page.old_documents.contains(document)) return;  // a page that has been replaced
        // A new document: the one before it is gone, and its listeners with it.
        if (!page.document.empty()) page.old_documents.insert(page.document);
        end_listeners(page);
        page.document = document;
    }

    auto doc = parse_strict_json(message.substr(newline + 1));
    // Invalid JSON, or JSON that is not an object, is dropped with no reply, because no id can be
    // read from it.
    if (!doc || !doc->value.is_object()) return;
    const Json& msg = doc->value;
    const auto id_it = msg.find("id");
    // A missing id becomes null, and a null id means no reply is ever sent.
    const Json id = id_it != msg.end() ? *id_it : Json();
    const auto cmd_it = msg.find("cmd");
    const auto args_it = msg.find("args");
    if (cmd_it == msg.end() || !cmd_it->is_string() || (args_it != msg.end() && !args_it->is_object())) {
        if (!id.is_null()) send(page, document, reply_message(id, std::unexpected(Json("invalid bridge message"))));
        return;
    }

    CommandCall call;
    call.name = cmd_it->get<std::string>();
    if (args_it != msg.end()) call.args = *args_it;
    // Only the duplicates under "/args" are passed on, made relative: "/args/params/x" becomes
    // "/params/x".
    call.duplicate_members = pointers_below(doc->duplicate_members, "/args");

    // Listen and unlisten also keep the document's own listener list.
    std::string event;
    // The event name is taken before `call` is moved, because finish_call needs it to record a
    // listen.
    if (const auto ev = call.args.find("event"); ev != call.args.end() && ev->is_string()) event = ev->get<std::string>();
    if (call.name == "plugin:event|unlisten") {
        // The listener leaves the page's list before dispatch, whatever the dispatcher later
        // answers; only an unsigned eventId counts.
        if (const auto eid = call.args.find("eventId"); eid != call.args.end() && eid->is_number_unsigned()) {
            const auto listener = eid->get<std::uint64_t>();
            std::erase_if(page.listeners, [&](const auto& l) { return l.second == listener; });
            listener_owners_.erase(listener);
        }
    }

    // The serial and token are copied into the Owner, so the reply can still be matched to its
    // document after the page has moved on.
    Owner owner{page.serial, document};
    std::string cmd = call.name;
    dispatcher_.dispatch(std::move(call), [this, owner = std::move(owner), id, cmd = std::move(cmd),
                                           event = std::move(event)](CommandReply reply) {
        // Called once, from whichever thread finished the command.
        run_on_main([this, owner, id, cmd, event, reply = std::move(reply)]() mutable {
            // pages_ and listener_owners_ are touched only on the main thread, so the reply is
            // finished there.
            finish_call(owner, id, cmd, event, std::move(reply));
        });
    });
}

void WebBridge::finish_call(const Owner& owner, const Json& id, const std::string& cmd, const std::string& event,
                            CommandReply reply) {
    Page* page = find(owner);
    // A successful listen returns the new listener id. If the asking document has been replaced or
    // its view destroyed in the meantime, the id is unregistered at once so the hub keeps no
    // listener that no page will hear.
    if (cmd == "plugin:event|listen" && reply && reply->is_number_unsigned()) {
        const auto listener = reply->get<std::uint64_t>();
        if (page) {
            page->listeners.emplace_back(event, listener);
            listener_owners_[listener] = owner;
        } else {
            events_.unlisten(event, listener);  // its document is gone already
        }
    }
    // The reply goes out only while the asking document is still the view's current one.
    if (page && !id.is_null()) send(*page, owner.document, reply_message(id, std::move(reply)));
}

void WebBridge::deliver_event(std::string_view event, const Json& payload, const std::vector<EventListener>& listeners) {
    if (listeners.empty()) return;
    // The event name becomes a std::string, and the payload and listeners are copied into the
    // closure, so none of them depend on the caller's storage after this returns.
    run_on_main([this, event = std::string(event), payload, listeners] {
        for (const auto& listener : listeners) {
            const auto owner = listener_owners_.find(listener.id);
            // This listener ended between emit and delivery, by unlisten or a replaced document.
            if (owner == listener_owners_.end()) continue;
            if (Page* page = find(owner->second)) {
                send(*page, owner->second.document,
                     {{"kind", "event"}, {"handler", listener.handler}, {"event", event}, {"payload", payload}});
            }
        }
    });
}

// Unregisters each listener of the page's current document from the hub and from listener_owners_,
// then empties the list.
void WebBridge::end_listeners(Page& page) {
    for (const auto& [event, id] : page.listeners) {
        events_.unlisten(event, id);
        listener_owners_.erase(id);
    }
    page.listeners.clear();
}

// The Page is kept; clearing `view` makes on_message and find reject it from now on.
void WebBridge::on_destroy(WebKitWebView*, gpointer data) {
    auto* page = static_cast<Page*>(data);
    page->bridge->end_listeners(*page);
    page->view = nullptr;
}

WebBridge::Page* WebBridge::find(const Owner& owner) {
    const auto it = pages_.find(owner.serial);
    // Returns null when the serial is unknown, the view is destroyed, or the view now shows
    // another document.
    if (it == pages_.end() || !it->second->view || it->second->document != owner.document) return nullptr;
    return it->second.get();
}

// The token and text are passed as GVariant arguments named doc and text, not spliced into script
// source, so they need no escaping. The function runs in the bridge world and its result is
// ignored.
void WebBridge::send(Page& page, const std::string& document, const Json& message) {
    const std::string text = to_text(message);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "doc", "s", document.c_str());
    g_variant_dict_insert(&args, "text", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(page.view, kDeliverBody, -1, g_variant_dict_end(&args), kBridgeWorld,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvane::gtk
