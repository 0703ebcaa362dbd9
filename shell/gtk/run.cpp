#include "shell/gtk/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/app_dir.hpp"
#include "base/task_runtime.hpp"
#include "base/vendor_config.hpp"
#include "installer_context/installer_context.hpp"
#include "shell/app_config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_hub.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/folder_picker.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/web_bridge.hpp"
#include "shell/xdg_launcher.hpp"

namespace orvane {
namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Running additions are abandoned: no destructors (which would join the
    // task pools) and no further events.
    std::_Exit(status);
}

[[noreturn]] void startup_failed(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    end_process(kStartupFailure);
}

// Everything the running application holds. Made once and never freed:
// tasks still running when the loop ends keep their references valid.
struct Shell {
    Shell(RuntimeSetting setting, bool automation)
        : automation(automation),
          picker([this] { return window; }),
          state(std::move(setting)),
          dispatcher(state, events, runtime, launcher, picker, vendor, executable_dir),
          bridge(dispatcher, events, {{"transport", "webkit"}, {"vendor", to_page_config(vendor)}}) {}

    bool automation;
    GtkApplication* app = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;

    // The shell-open facility opens through the desktop's default handler;
    // its link interception is part of the bridge script.
    XdgOpenLauncher launcher;
    // The dialog facility.
    gtk::GtkFolderPicker picker;
    VendorConfig vendor = build_vendor_config();
    InstallerContext state;
    EventHub events;
    TaskRuntime runtime;  // its pools start with the first task
    Dispatcher dispatcher;
    gtk::WebBridge bridge;
};

// The one main window; made when the loop is ready, or earlier when an
// automation session asks for its view first.
WebKitWebView* ensure_main_window(Shell& shell) {
    if (!shell.window) {
        shell.view = shell.bridge.new_view(shell.context, shell.settings, shell.automation);
        gtk::restrict_navigation(shell.view);
        shell.window = gtk::create_main_window(shell.app, shell.view, gtk::kStartUri);
        g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* s = static_cast<Shell*>(data);
                             s->window = nullptr;
                             s->view = nullptr;
                         }),
                         &shell);
    }
    return shell.view;
}

void on_activate(GtkApplication*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window) {
        gtk_window_present(shell.window);
        return;
    }
    ensure_main_window(shell);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(app_config::kProductName).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(app_config::kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                         return ensure_main_window(*static_cast<Shell*>(d));
                     }),
                     data);
}

}  // namespace

void run(int argc, char** argv) {
    gtk::set_main_thread();
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";

    // The library store, loaded before anything can call a command.
    auto setting = RuntimeSetting::new_(executable_dir);
    if (!setting) startup_failed(setting.error());

    // The whole configuration (identity, window, access list, embedded page,
    // vendor addresses) is fixed data; the shell is complete from here on.
    auto* shell = new Shell(std::move(*setting), automation);

    g_set_prgname(std::string(app_config::kIdentifier).c_str());
    g_set_application_name(std::string(app_config::kProductName).c_str());
    if (!gtk_init_check(nullptr, nullptr)) startup_failed("error while running application: cannot open display");

    shell->context = webkit_web_context_get_default();
    gtk::register_asset_scheme(shell->context);
    if (automation) {
        // Automation opens a remote-control channel; never without the flag.
        webkit_web_context_set_automation_allowed(shell->context, TRUE);
        g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), shell);
    }
    shell->settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(shell->settings, FALSE);

    // Not unique: every start is an instance of its own, and none needs a
    // session bus to find the others.
    shell->app = gtk_application_new(std::string(app_config::kIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(shell->app, "startup", G_CALLBACK(+[](GApplication* app, gpointer) {
                         gtk::install_app_actions(GTK_APPLICATION(app));
                     }),
                     nullptr);
    g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);

    // Our own arguments are not GApplication options.
    char* app_argv[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(shell->app), 1, app_argv);
    if (status != 0) startup_failed("error while running application: the event loop ended with status " +
                                    std::to_string(status));
    end_process(0);
}

}  // namespace orvane
