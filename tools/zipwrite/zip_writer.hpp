#pragma once
// A small ZIP writer for fixtures, the demo vendor, fuzz seeds and
// benchmarks. Not used by the installer itself.

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::zipwrite {

enum class Method : std::uint16_t {
    stored = 0,
    deflate = 8,
    bzip2 = 12,
    lzma = 14,
    zstd = 93,
    xz = 95,
};

struct Entry {
    std::string name;                // as stored (a folder ends with "/")
    std::string data;                // uncompressed content
    Method method = Method::deflate;
    std::uint32_t unix_mode = 0;     // 0: regular file 0644 (or folder 0755)
    bool utf8_name = true;           // general-purpose bit 11
};

struct Options {
    bool zip64 = false;              // write ZIP64 records even when not needed
    std::string comment;             // archive comment after the end record
};

// The whole archive in memory.
[[nodiscard]] std::string write_zip(const std::vector<Entry>& entries, const Options& options = {});

}  // namespace orvane::zipwrite
