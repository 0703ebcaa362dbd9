#pragma once
// The fixed configuration of the application: identity, main window, the
// access list of window-shell commands and the shell-open filter.

#include <span>
#include <string_view>

namespace orvane::app_config {

inline constexpr std::string_view kProductName = "Orvane Installer";
inline constexpr std::string_view kVersion = "0.2.0";
inline constexpr std::string_view kIdentifier = "com.orvInstaller.dev";
inline constexpr std::string_view kAuthor = "Orvane";
inline constexpr std::string_view kDescription = "Installer for Orvane Audio Bundles and Plugins";

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view start_page;
    int width;
    int height;
    bool resizable;
    bool decorated;
    bool centered;
    bool visible;
    bool focused;
    bool fullscreen;
    bool maximized;
    bool drops_allowed;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = kProductName,
    .start_page = "/index.html",
    .width = 1000,
    .height = 600,
    .resizable = true,
    .decorated = true,
    .centered = false,
    .visible = true,
    .focused = true,
    .fullscreen = false,
    .maximized = false,
    .drops_allowed = true,
};

// One facility's granted commands; the page calls each as
// "plugin:" + facility + "|" + command.
struct FacilityGrant {
    std::string_view facility;
    std::span<const std::string_view> commands;
};

namespace detail {
inline constexpr std::string_view kApp[] = {"identifier", "name", "version", "shell_version"};
inline constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
inline constexpr std::string_view kMenu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text"};
inline constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                             "join",     "normalize", "resolve", "resolve_directory"};
inline constexpr std::string_view kResources[] = {"close"};
inline constexpr std::string_view kTray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
inline constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools",
                                                "webview_position", "webview_size"};
inline constexpr std::string_view kWindow[] = {
    "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "theme", "title"};
inline constexpr std::string_view kDialog[] = {"open"};
inline constexpr std::string_view kShell[] = {"open"};
}  // namespace detail

// The one grant, for the window labelled kMainWindow.label: the shell's
// default permissions for its built-in facilities plus dialog and shell
// "open". Every window-shell command not listed here is refused.
inline constexpr FacilityGrant kAccessList[] = {
    {"app", detail::kApp},         {"event", detail::kEvent},     {"image", detail::kImage},
    {"menu", detail::kMenu},       {"path", detail::kPath},       {"resources", detail::kResources},
    {"tray", detail::kTray},       {"webview", detail::kWebview}, {"window", detail::kWindow},
    {"dialog", detail::kDialog},   {"shell", detail::kShell},
};

// True when the access list grants `name` ("plugin:facility|command",
// matched exactly) to the main window.
[[nodiscard]] constexpr bool is_granted(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return false;
    const auto facility = name.substr(0, bar);
    const auto command = name.substr(bar + 1);
    for (const auto& grant : kAccessList) {
        if (grant.facility != facility) continue;
        for (auto granted : grant.commands)
            if (granted == command) return true;
    }
    return false;
}

// Addresses that "plugin:shell|open" may hand to the system browser: a
// mailto:, tel:, http:// or https:// address with at least one word
// character and one more character after the scheme.
inline constexpr std::string_view kShellOpenFilter = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

[[nodiscard]] bool passes_shell_open_filter(std::string_view address);

}  // namespace orvane::app_config
