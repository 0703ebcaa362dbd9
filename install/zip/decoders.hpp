#pragma once
// The decoders, chosen from one table keyed by ZIP method number: a method
// missing from the table is a method we do not support.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/huge_pages.hpp"
#include "base/result.hpp"
#include "install/zip/zip_archive.hpp"

struct libdeflate_decompressor;

namespace orvane::zip {

// Memory that one extraction lends to each decoder in turn, so that entries
// do not allocate output buffers of their own: the 64 KiB history of the
// deflate64 window followed by 1 MiB of output.
class Scratch {
public:
    static constexpr std::size_t history = 65536;
    static constexpr std::size_t chunk = 1 << 20;

    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Entries up to this size are decoded in one go into memory and written
    // with large writes; larger ones go straight into the mapped file, which
    // costs a third more time in page faults but no memory.
    static constexpr std::size_t whole_limit = 16 << 20;

    [[nodiscard]] std::span<unsigned char> buffer() { return {buffer_.data(), history + chunk}; }
    // A buffer of `size` bytes (at most whole_limit), kept for later entries.
    [[nodiscard]] std::span<unsigned char> whole(std::size_t size);
    [[nodiscard]] libdeflate_decompressor* libdeflate() { return libdeflate_; }

private:
    HugePageBuffer buffer_;
    HugePageBuffer whole_;
    libdeflate_decompressor* libdeflate_;
};

// A stream of one entry's decoded content, in pieces.
class Decoder {
public:
    virtual ~Decoder() = default;
    // The next piece, valid until the next call; empty once the stream has
    // ended. A stream that ends before its end marker is corrupt.
    [[nodiscard]] virtual Result<Bytes> next() = 0;
};

struct MethodInfo {
    std::uint16_t number;
    std::string_view name;
    // A stream decoder writing its pieces into `out` (the deflate decoders
    // keep their window in the scratch buffer and ignore it).
    Result<std::unique_ptr<Decoder>> (*make)(const Entry&, std::span<unsigned char> out, Scratch&);
    // Decodes the whole entry at once into `out`, which is exactly its
    // declared size, failing if the content is longer or shorter. Null for
    // methods that only stream.
    Result<void> (*decode_whole)(const Entry&, std::span<unsigned char> out, Scratch&);
    // The most output one byte of input can yield; a declared size beyond
    // it is a lie, and such entries are only ever streamed.
    std::uint64_t max_ratio;
};

[[nodiscard]] const MethodInfo* find_method(std::uint16_t method);

// The entry's content with its declared size and CRC-32 checked: reading
// past the declared size, ending short of it, or ending with another CRC-32
// is an error.
class EntryReader {
public:
    [[nodiscard]] static Result<EntryReader> open(const Entry& entry, Scratch& scratch);
    // The same with the decoded pieces written into `out`.
    [[nodiscard]] static Result<EntryReader> open(const Entry& entry, std::span<unsigned char> out, Scratch& scratch);
    [[nodiscard]] Result<Bytes> next();

private:
    const EntryInfo* info_ = nullptr;
    std::unique_ptr<Decoder> decoder_;
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
};

// An entry of 1 to Scratch::whole_limit bytes decoded in one go: the
// archive's own bytes for a stored entry, otherwise Scratch::whole() (valid
// until its next use), with size and CRC-32 checked. Null when the entry is
// not one for memory or anything went wrong: streaming it then tells
// exactly what and leaves the file as the fault left it.
[[nodiscard]] std::optional<Bytes> decode_in_memory(const Entry& entry, Scratch& scratch);

}  // namespace orvane::zip
