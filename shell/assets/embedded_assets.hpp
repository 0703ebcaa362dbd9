#pragma once
// The page's files, embedded in the executable (Brotli-compressed) and
// served through the application's own address scheme and by the devserver.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct ServedAsset {
    std::string path;       // the asset that answered, e.g. "/index.html"
    std::string mime_type;  // e.g. "text/html; charset=utf-8"
    std::string body;       // decompressed bytes
};

// Serves a page path with the fallback: the path itself, path + ".html",
// path + "/index.html", then "/index.html". Empty only when no page is
// embedded at all.
[[nodiscard]] std::optional<ServedAsset> serve_asset(std::string_view path);

}  // namespace orvane
