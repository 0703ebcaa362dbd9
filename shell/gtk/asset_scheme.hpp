#pragma once
// The application's own address scheme: orvane://app/<path> answers from
// the embedded page with the path fallback (so a reload on a page route such
// as /library gets index.html). Registered as secure, so the page counts as
// a secure context, and CORS-enabled, so it may fetch other sites' services.

#include <webkit2/webkit2.h>

namespace orvane::gtk {

void register_asset_scheme(WebKitWebContext* context);

// The start page's address: "/", which the fallback answers with
// "/index.html"; the page's router takes "/" as its first screen.
inline constexpr const char* kStartUri = "orvane://app/";

}  // namespace orvane::gtk
