#pragma once
// The table of embedded page files and the rules for serving them. The
// generated table (embedded_assets()) and the tests' own tables go through
// the same lookup, so the fallback is tested without the real page.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/assets/embedded_assets.hpp"

namespace orvane {

struct EmbeddedAsset {
    std::string_view path;                 // "/index.html"
    std::span<const unsigned char> brotli; // the file, Brotli-compressed
    std::size_t size;                      // its size once decompressed
};

// The generated table, sorted by path.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();

// The asset stored under exactly `path`, or null. `table` must be sorted by path.
[[nodiscard]] const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The path that answers a request: the path itself, path + ".html",
// path + "/index.html", then "/index.html". Null only when none is stored.
[[nodiscard]] const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Serves through resolve_asset; null when nothing answers or the stored
// bytes do not decompress to the recorded size.
[[nodiscard]] std::optional<ServedAsset> serve_from(std::span<const EmbeddedAsset> table, std::string_view path);

[[nodiscard]] Result<std::string> decompress(const EmbeddedAsset& asset);

// The Content-Type for a file name, by its extension; text types carry
// "; charset=utf-8". Unknown extensions are "application/octet-stream".
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace orvane
