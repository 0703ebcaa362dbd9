#pragma once
// The scripts that the window puts into its pages. They run in an isolated
// script world of the top frame only: the page's own scripts and every
// frame see neither the native message handler nor these scripts' globals,
// and talk to them only through DOM events (see docs/bridge.md).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::gtk {

// The script world and the native message handler's name in it.
inline constexpr const char* kBridgeWorld = "orvane-bridge";
inline constexpr const char* kBridgeHandler = "orvane";

// The scheme and origin of the application's own page.
inline constexpr const char* kAppScheme = "orvane";
inline constexpr std::string_view kAppOrigin = "orvane://app";

// Run at document start: sets the start-up configuration attribute on
// <html>, relays "orvane:invoke" events to the native handler, and (the
// shell-open facility) sends "plugin:shell|open" for clicks on links that
// ask for a new window. Does nothing on pages of any other origin.
[[nodiscard]] std::string bridge_script(const nlohmann::json& page_config);

// Messages from the bridge script are "<document token>\n<JSON text>".

// The body of the function through which replies and events are handed to
// the page. Its arguments: `doc`, the token of the document the message is
// for, and `text`, the message's JSON text. A message for an earlier
// document (the page reloaded meanwhile) is dropped.
inline constexpr const char* kDeliverBody =
    "if (window.__orvaneDocument === doc)"
    " window.dispatchEvent(new CustomEvent('orvane:message', {detail: text}));";

}  // namespace orvane::gtk
