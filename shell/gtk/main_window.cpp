/*
 * Builds the main window around a given web view: application-level quit and shortcut keys, the
 * window's menu actions, a menu bar packed above the view, and limits on where the view may
 * navigate. install_app_actions works on the application, create_main_window on the window, and
 * restrict_navigation on the view. Menu items name "app." and "win." actions, so they only act
 * once those actions have been added by install_app_actions and create_main_window. Window size,
 * title and flags come from app_config::kMainWindow.
 */
#include "shell/gtk/main_window.hpp"

#include <functional>
#include <string>
#include <utility>

#include "shell/app_config.hpp"
#include "shell/gtk/app_icon.hpp"

namespace orvane::gtk {
namespace {

// Held as std::string so menu labels can be built by concatenation.
const std::string kName(app_config::kProductName);

// The standard application menu, as GTK menu-bar items.
GMenuModel* build_menu() {
    GMenu* bar = g_menu_new();
    // Returns a new GMenu the caller owns; submenu takes these references and drops each once it
    // is appended as a section.
    auto section = [](std::initializer_list<std::pair<const char*, const char*>> items) {
        GMenu* menu = g_menu_new();
        for (const auto& [label, action] : items) g_menu_append(menu, label, action);
        return menu;
    };
    // The bar keeps its own reference to each appended submenu, so the local one is released at
    // once.
    auto submenu = [bar](const std::string& label, std::initializer_list<GMenu*> sections) {
        GMenu* menu = g_menu_new();
        for (GMenu* s : sections) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(s));
            g_object_unref(s);
        }
        g_menu_append_submenu(bar, label.c_str(), G_MENU_MODEL(menu));
        g_object_unref(menu);
    };
    // The temporary strings behind these c_str() pointers last until the end of the full
    // expression, which covers the g_menu_append calls inside section.
    submenu(kName, {section({{("Hide " + kName).c_str(), "win.minimize"}}),
                    section({{("Quit " + kName).c_str(), "app.quit"}})});
    submenu("_File", {section({{"Close Window", "win.close"}})});
    submenu("_Edit", {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                      section({{"Cut", "win.cut"}, {"Copy", "win.copy"}, {"Paste", "win.paste"},
                               {"Select All", "win.select-all"}})});
    submenu("_View", {section({{"Toggle Full Screen", "win.fullscreen"}})});
    submenu("_Window", {section({{"Minimize", "win.minimize"}, {"Zoom", "win.zoom"}}),
                        section({{"Close Window", "win.close"}})});
    submenu("_Help", {section({{("About " + kName).c_str(), "win.about"}})});
    return G_MENU_MODEL(bar);
}

void add_action(GtkWindow* window, const char* name, std::function<void()> fn) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    // Each action gets its own heap-allocated std::function, deleted by the closure's destroy
    // notifier when the handler is disconnected or the action is finalised.
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        new std::function<void()>(std::move(fn)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
    // The window's action map holds the action from here on, so the local reference is dropped.
    g_object_unref(action);
}

bool has_state(GtkWindow* window, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // Before the window is realised there is no GdkWindow, so the zoom and fullscreen toggles take
    // their first branch and maximize or go full screen.
    return gdk && (gdk_window_get_state(gdk) & flag);
}

void show_about(GtkWindow* window) {
    GdkPixbuf* logo = app_icon(128);
    gtk_show_about_dialog(window, "program-name", kName.c_str(), "version", app_config::kVersion.data(), "comments",
                          app_config::kDescription.data(), "logo", logo, nullptr);
    if (logo) g_object_unref(logo);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Requests for a new window are refused here, and on_create also declines to make one.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Dropping a file on the window would otherwise replace the installer's
    // page with the file, with no way back; the page links to no local file.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && g_str_has_prefix(uri, "file:")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves every other decision to WebKit's default handling.
    return FALSE;
}

// Returning null from "create" means no new web view is made for the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void install_app_actions(GtkApplication* app) {
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    // Swapped so g_application_quit gets the application as its argument instead of the action.
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), app);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    g_object_unref(quit);

    struct Accel {
        const char* action;
        // The keys list must end with a null entry, so with three slots an action can have at most
        // two accelerators; unset slots are null.
        const char* keys[3];
    };
    static constexpr Accel kAccels[] = {
        {"app.quit", {"<Primary>q"}},          {"win.close", {"<Primary>w"}},
        {"win.minimize", {"<Primary>m"}},      {"win.undo", {"<Primary>z"}},
        {"win.redo", {"<Primary><Shift>z", "<Primary>y"}},
        {"win.cut", {"<Primary>x"}},           {"win.copy", {"<Primary>c"}},
        {"win.paste", {"<Primary>v"}},         {"win.select-all", {"<Primary>a"}},
        {"win.fullscreen", {"F11"}},
    };
    for (const auto& accel : kAccels) gtk_application_set_accels_for_action(app, accel.action, accel.keys);

    GdkPixbuf* icon = app_icon(128);
    if (icon) {
        // The default icon keeps its own reference, so this one is released right after.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

void restrict_navigation(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

GtkWindow* create_main_window(GtkApplication* app, WebKitWebView* view, const char* start_uri) {
    const auto& cfg = app_config::kMainWindow;
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
    // Copied into std::string to hand GTK a null-terminated string.
    gtk_window_set_title(window, std::string(cfg.title).c_str());
    gtk_window_set_role(window, std::string(cfg.label).c_str());
    gtk_window_set_resizable(window, cfg.resizable);
    gtk_window_set_decorated(window, cfg.decorated);
    gtk_window_set_position(window, cfg.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    // The menu bar is a widget packed into the window below, so the application window does not
    // show one of its own.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);

    // The lambdas hold the raw window pointer; the actions live in that window's action map and go
    // with it.
    add_action(window, "close", [window] { gtk_window_close(window); });
    add_action(window, "minimize", [window] { gtk_window_iconify(window); });
    add_action(window, "zoom", [window] {
        has_state(window, GDK_WINDOW_STATE_MAXIMIZED) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    });
    add_action(window, "fullscreen", [window] {
        has_state(window, GDK_WINDOW_STATE_FULLSCREEN) ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    });
    add_action(window, "about", [window] { show_about(window); });
    // Edit items act on the web view, as its own context menu would.
    static constexpr std::pair<const char*, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    // Each editing action runs the matching WebKit editing command on the view, so "win.copy"
    // copies the page's current selection.
    for (const auto& [name, command] : kEditing)
        add_action(window, name, [view, command] { webkit_web_view_execute_editing_command(view, command); });

    GMenuModel* model = build_menu();
    GtkWidget* menubar = gtk_menu_bar_new_from_model(model);
    g_object_unref(model);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // The inner size is the web view's: the menu bar comes on top of it.
    // A default size, not a size request, so the window stays free to shrink.
    gtk_widget_show_all(box);
    int menu_height = 0;
    gtk_widget_get_preferred_height(menubar, nullptr, &menu_height);
    // For example, a configured height of 600 and a menu bar that prefers 30 pixels give a default
    // height of 630, which leaves the view 600 high.
    gtk_window_set_default_size(window, cfg.width, cfg.height + menu_height);

    // The view asks to close (automation closing its window): the window
    // goes, and with the last window the application.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    // Loading starts before the window is shown; when cfg.visible is false, the window stays
    // hidden until something else shows it.
    webkit_web_view_load_uri(view, start_uri);
    if (cfg.visible) gtk_widget_show(GTK_WIDGET(window));
    if (cfg.focused) {
        // present raises the window, then keyboard focus goes to the web view so the page receives
        // key presses at once.
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
    return window;
}

}  // namespace orvane::gtk
