#pragma once
// The one window, labelled "main": title, 1000 x 600 inner size with no
// limits, decorated, placed by the window manager, a menu bar with the
// standard application menu, and the web view showing the start page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane::gtk {

// Creates, shows and focuses the window around `view` and loads `start_uri`.
[[nodiscard]] GtkWindow* create_main_window(GtkApplication* app, WebKitWebView* view, const char* start_uri);

// Application-wide actions (Quit) and their shortcuts; once, at start-up.
void install_app_actions(GtkApplication* app);

// Keeps a web view from opening anything in a new window (window.open,
// target "_blank" links that the page script did not take) and from
// leaving the page for a local file (a file dropped on the window).
void restrict_navigation(WebKitWebView* view);

}  // namespace orvane::gtk
