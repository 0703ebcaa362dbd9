#pragma once
// The fixed configuration of the application: identity and main window.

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

}  // namespace orvane::app_config
