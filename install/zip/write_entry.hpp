#pragma once
// Writes one entry's decoded content into an open, empty file.

#include "base/result.hpp"
#include "install/zip/decoders.hpp"
#include "install/zip/zip_archive.hpp"

namespace orvane::zip {

// `fd` is open for reading and writing. On a content error the file holds
// the bytes decoded before it ("Invalid checksum": all of them); a write
// error is the system's text.
[[nodiscard]] Result<void> write_entry(const Entry& entry, int fd, Scratch& scratch);

// Writes content decoded beforehand (see decode_in_memory).
[[nodiscard]] Result<void> write_bytes(int fd, Bytes bytes);

}  // namespace orvane::zip
