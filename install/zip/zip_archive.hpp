#pragma once
// A ZIP archive read in place from memory, following PKWARE's application
// note (APPNOTE.TXT): end record (with a trailing comment), ZIP64 end record
// and locator, central directory, local headers checked against it.
//
// Opening checks the whole central directory and that no two entries share
// bytes; getting an entry checks its local header, encryption and method.
// Nothing is copied out of the buffer but the names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace orvane::zip {

using Bytes = std::span<const unsigned char>;

namespace flag {
inline constexpr std::uint16_t encrypted = 1u << 0;
inline constexpr std::uint16_t lzma_end_marker = 1u << 1;
inline constexpr std::uint16_t data_descriptor = 1u << 3;
inline constexpr std::uint16_t strong_encryption = 1u << 6;
inline constexpr std::uint16_t utf8 = 1u << 11;
}  // namespace flag

// One central-directory record.
struct EntryInfo {
    std::string name;                 // UTF-8 (bit 11), CP437, or the Unicode path field's
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;
    std::size_t raw_name_offset = 0;  // the name's bytes in the central directory
    std::size_t raw_name_size = 0;
};

// An entry ready to decode: its record and its compressed bytes.
struct Entry {
    const EntryInfo* info = nullptr;
    Bytes data;
};

class Archive {
public:
    [[nodiscard]] static Result<Archive> open(Bytes archive);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] const EntryInfo& info(std::size_t index) const { return entries_[index]; }
    [[nodiscard]] Result<Entry> entry(std::size_t index) const;

private:
    Bytes bytes_;
    std::uint64_t directory_offset_ = 0;
    std::vector<EntryInfo> entries_;
};

}  // namespace orvane::zip
