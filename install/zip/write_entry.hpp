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

// Writes content decoded beforehand (see decode_in_memory). The bytes are
// handed to the kernel by reference through the scratch pipe (vmsplice)
// and copied into the file there (splice): the kernel reads them through
// its own mapping, which on virtual machines with shadow page tables is far
// cheaper than a write() touching each page of a large mapping in turn.
[[nodiscard]] Result<void> write_bytes(int fd, Bytes bytes, Scratch& scratch);

}  // namespace orvane::zip
