#include "shell/gtk/page_scripts.hpp"

namespace orvane::gtk {
namespace {

// @CONFIG@ is replaced by the configuration's JSON text as a string literal.
constexpr std::string_view kBridgeTemplate = R"js((() => {
  "use strict";
  if (location.protocol !== "orvane:" || location.host !== "app") return;
  const handler = window.webkit.messageHandlers.orvane;
  // A token for this document: the backend tells documents apart by it, and
  // hands a reply or event only to the document it belongs to.
  const doc = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  Object.defineProperty(window, "__orvaneDocument", { value: doc });
  const post = (text) => handler.postMessage(doc + "\n" + text);

  if (document.documentElement) document.documentElement.setAttribute("data-orvane-config", @CONFIG@);

  // page -> native: the page's calls, as JSON text.
  window.addEventListener("orvane:invoke", (event) => {
    if (typeof event.detail === "string") post(event.detail);
  });

  // Links that ask for a new window open in the system browser instead,
  // when their address has one of these schemes; the backend's filter has
  // the last word. Other links are left to the web view.
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  const onClick = (event) => {
    let node = event.target;
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
    if (!node) return;
    const address = node.href;
    if (address && node.target === "_blank" && schemes.some((s) => address.startsWith(s))) {
      post(JSON.stringify({ id: null, cmd: "plugin:shell|open", args: { path: address } }));
      event.preventDefault();
    }
  };
  const install = () => { if (document.body) document.body.addEventListener("click", onClick); };
  if (document.readyState === "interactive" || document.readyState === "complete") install();
  else document.addEventListener("DOMContentLoaded", install, { once: true });
})();
)js";

}  // namespace

std::string bridge_script(const nlohmann::json& page_config) {
    std::string script(kBridgeTemplate);
    // The configuration is dumped to JSON text, and that text is dumped again as a JSON string,
    // which gives a quoted and escaped JavaScript string literal: {"a":1} becomes "{\"a\":1}", so
    // setAttribute receives the text {"a":1}.
    const auto literal = nlohmann::json(page_config.dump()).dump();
    const std::string_view marker = "@CONFIG@";
    // Only the first marker is replaced; the template holds one.
    script.replace(script.find(marker), marker.size(), literal);
    return script;
}

}  // namespace orvane::gtk
