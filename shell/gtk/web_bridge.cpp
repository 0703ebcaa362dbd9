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

}  // namespace

WebBridge::WebBridge(Dispatcher& dispatcher, EventHub& events, Json page_config)
    : dispatcher_(dispatcher), events_(events), script_(bridge_script(page_config)) {
    events_.set_deliver([this](std::string_view event, const Json& payload, const std::vector<EventListener>& listeners) {
        deliver_event(event, payload, listeners);
    });
}

WebKitWebView* WebBridge::new_view(WebKitWebContext* context, WebKitSettings* settings, bool controlled_by_automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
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
    page->serial = next_serial_++;
    page->view = view;
    Page* raw = page.get();
    pages_.emplace(raw->serial, std::move(page));

    // `script-message-received` hands over a WebKitJavascriptResult.
    g_signal_connect(content, (std::string("script-message-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(on_message), raw);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), raw);
    // The signal handlers above carry `raw`; they are all on objects that
    // end with the view, and on_destroy is the last use of `raw`.
    return view;
}

void WebBridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<Page*>(data);
    if (!page->view) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    page->bridge->handle(*page, message);
}

void WebBridge::handle(Page& page, const std::string& text) {
    // The script only relays on our own origin; this guards a message that
    // was on its way while the view moved to another site.
    if (!shows_app_origin(page.view)) return;
    auto doc = parse_strict_json(text);
    if (!doc || !doc->value.is_object()) return;
    const Json& msg = doc->value;

    const auto id_it = msg.find("id");
    const bool has_id = id_it != msg.end() && !id_it->is_null();
    const Json id = has_id ? *id_it : Json();
    const auto cmd_it = msg.find("cmd");
    const auto args_it = msg.find("args");
    const bool args_ok = args_it == msg.end() || args_it->is_object();
    if (cmd_it == msg.end() || !cmd_it->is_string() || !args_ok) {
        if (has_id) send(page, {{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", "invalid bridge message"}});
        return;
    }

    CommandCall call;
    call.name = cmd_it->get<std::string>();
    if (args_it != msg.end()) call.args = *args_it;
    call.duplicate_members = pointers_below(doc->duplicate_members, "/args");

    // Listen and unlisten replies also keep the page's own listener list.
    std::string event;
    if (const auto ev = call.args.find("event"); ev != call.args.end() && ev->is_string()) event = ev->get<std::string>();
    if (call.name == "plugin:event|unlisten") {
        if (const auto eid = call.args.find("eventId"); eid != call.args.end() && eid->is_number_unsigned()) {
            const auto listener = eid->get<std::uint64_t>();
            std::erase_if(page.listeners, [&](const auto& l) { return l.second == listener; });
            listener_pages_.erase(listener);
        }
    }

    const auto serial = page.serial;
    const auto document = page.document;
    std::string cmd = call.name;
    dispatcher_.dispatch(std::move(call), [this, serial, document, id, has_id, cmd = std::move(cmd),
                                           event = std::move(event)](CommandReply reply) mutable {
        run_on_main([this, serial, document, id = std::move(id), has_id, cmd = std::move(cmd),
                     event = std::move(event), reply = std::move(reply)]() mutable {
            finish_call(serial, document, id, has_id, cmd, event, std::move(reply));
        });
    });
}

void WebBridge::finish_call(std::uint64_t serial, std::uint64_t document, const Json& id, bool has_id,
                            const std::string& cmd, const std::string& event, CommandReply reply) {
    Page* page = find(serial);
    const bool same_document = page && page->document == document;
    if (cmd == "plugin:event|listen" && reply && reply->is_number_unsigned()) {
        const auto listener = reply->get<std::uint64_t>();
        if (same_document) {
            page->listeners.emplace_back(event, listener);
            listener_pages_[listener] = serial;
        } else {
            events_.unlisten(event, listener);  // its page is gone
        }
    }
    if (!has_id || !same_document) return;
    if (reply) {
        send(*page, {{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", std::move(*reply)}});
    } else {
        send(*page, {{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", std::move(reply.error())}});
    }
}

void WebBridge::deliver_event(std::string_view event, const Json& payload, const std::vector<EventListener>& listeners) {
    if (listeners.empty()) return;
    run_on_main([this, event = std::string(event), payload, listeners] {
        for (const auto& listener : listeners) {
            const auto owner = listener_pages_.find(listener.id);
            if (owner == listener_pages_.end()) continue;
            if (Page* page = find(owner->second)) {
                send(*page, {{"kind", "event"}, {"handler", listener.handler}, {"event", event}, {"payload", payload}});
            }
        }
    });
}

void WebBridge::end_listeners(Page& page) {
    for (const auto& [event, id] : page.listeners) {
        events_.unlisten(event, id);
        listener_pages_.erase(id);
    }
    page.listeners.clear();
}

void WebBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    if (load_event != WEBKIT_LOAD_COMMITTED) return;
    auto* page = static_cast<Page*>(data);
    ++page->document;  // replies still on their way belong to the old document
    page->bridge->end_listeners(*page);
}

void WebBridge::on_destroy(WebKitWebView*, gpointer data) {
    auto* page = static_cast<Page*>(data);
    page->bridge->end_listeners(*page);
    page->view = nullptr;
    // Kept (without its view) until the content manager goes, since its
    // signal still points here; find() skips pages without a view.
}

WebBridge::Page* WebBridge::find(std::uint64_t serial) {
    const auto it = pages_.find(serial);
    return it != pages_.end() && it->second->view ? it->second.get() : nullptr;
}

void WebBridge::send(Page& page, const Json& message) {
    if (!page.view) return;
    const std::string text = to_text(message);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "text", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(page.view, kDeliverBody, -1, g_variant_dict_end(&args), kBridgeWorld,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvane::gtk
