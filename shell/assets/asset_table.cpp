/*
 * Finds embedded page files in a table sorted by path, picks the file that answers a request, and
 * turns its stored Brotli bytes back into a body with a Content-Type. serve_from joins the steps:
 * resolve_asset chooses the entry through find_asset's binary search, decompress rebuilds the
 * bytes, and mime_type_for takes the type from the answering entry's path, not the requested one,
 * so a fallback to "/index.html" is served as HTML.
 */
#include "shell/assets/asset_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <brotli/decode.h>

namespace orvane {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    // A binary search on the path projection, which can miss entries that are present if the table
    // is not sorted.
    auto it = std::ranges::lower_bound(table, path, {}, &EmbeddedAsset::path);
    return it != table.end() && it->path == path ? &*it : nullptr;
}

const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
    std::string base(path);
    // A path without a leading slash gets one. Trace for "docs/": "/docs/" misses, is trimmed to
    // "/docs", then "/docs.html", "/docs/index.html" and finally "/index.html" are tried.
    if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
    if (const auto* hit = find_asset(table, base)) return hit;
    // "/docs/" means the folder's index, never "/docs/.html".
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "/" alone skips both guesses, which would be "/.html" and "//index.html", and falls to the
    // index.
    if (base != "/") {
        if (const auto* hit = find_asset(table, base + ".html")) return hit;
        if (const auto* hit = find_asset(table, base + "/index.html")) return hit;
    }
    return find_asset(table, "/index.html");
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    // Starts at the buffer's capacity; the decoder sets it to the bytes written, so output shorter
    // than the recorded size is caught below.
    std::size_t written = out.size();
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &written, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        written != asset.size) {
        return fail("embedded asset " + std::string(asset.path) + " is damaged");
    }
    return out;
}

std::optional<ServedAsset> serve_from(std::span<const EmbeddedAsset> table, std::string_view path) {
    const auto* asset = resolve_asset(table, path);
    if (!asset) return std::nullopt;
    auto body = decompress(*asset);
    if (!body) return std::nullopt;
    return ServedAsset{std::string(asset->path), std::string(mime_type_for(asset->path)), std::move(*body)};
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".riv", "application/octet-stream"},
    }};
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto ext = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
        // ORing 0x20 lower-cases ASCII letters of the name, so ".PNG" matches the lower-case
        // entry.
        if (std::ranges::equal(ext, known, [](char a, char b) { return (a | 0x20) == b; })) return type;
    }
    return "application/octet-stream";
}

}  // namespace orvane
