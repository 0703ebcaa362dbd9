#pragma once
// A small ZIP writer for fixtures, the demo vendor, fuzz seeds and
// benchmarks. Not used by the installer itself.

#include <cstdint>
#include <optional>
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
    std::uint32_t unix_mode = 0;     // 0: regular file 0644 (or folder 0755); without type bits a regular file (or folder)
    bool utf8_name = true;           // general-purpose bit 11

    // Escape hatches for fixtures that must differ from what the writer
    // would produce; none of them changes how `data` is compressed.
    std::string extra;                               // extra-field records, appended in both headers
    std::uint16_t extra_flags = 0;                   // more general-purpose bits (bit 0: "encrypted")
    std::optional<std::uint16_t> method_number;      // method number written instead of `method`'s
    std::optional<std::uint32_t> crc;                // CRC-32 written instead of the real one
    std::optional<std::string> compressed;           // bytes written as the entry's data instead of compressing `data`
    bool lzma_end_marker = true;                     // LZMA: end the stream with an end marker (and set bit 1)
};

struct Options {
    bool zip64 = false;              // write ZIP64 records even when not needed
    std::string comment;             // archive comment after the end record
    bool data_descriptor = false;    // sizes and CRC after the data (bit 3), zero in the local header
    int level = -1;                  // compression level for deflate/bzip2/zstd/xz; -1: each library's default
};

// The whole archive in memory.
[[nodiscard]] std::string write_zip(const std::vector<Entry>& entries, const Options& options = {});

// Extra-field builders, for Entry::extra.
[[nodiscard]] std::string unicode_path_extra(const std::string& utf8_name, std::uint32_t crc_of_raw_name);

// Compresses with one method alone (the ZIP LZMA header included for LZMA).
[[nodiscard]] std::string compress(Method method, const std::string& data, int level = -1, bool lzma_end_marker = true);

[[nodiscard]] std::uint32_t crc32_of(const std::string& bytes);

}  // namespace orvane::zipwrite
