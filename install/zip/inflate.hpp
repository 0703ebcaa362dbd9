#pragma once
// Our own inflater for deflate (RFC 1951) and its 64 KiB-window variant,
// deflate64 (ZIP method 9): length code 285 means base 3 with 16 extra bits,
// and distance codes 30 and 31 reach back to 64 KiB.
//
// The design trades generality for speed: output goes into a flat buffer
// whose start holds the history (the window), so that matches copy straight
// from earlier output without a separate ring. Callers slide the buffer
// between calls, or give the whole entry's output at once.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace orvane::zip {

class Inflater {
public:
    enum class Variant { deflate, deflate64 };

    Inflater(std::span<const unsigned char> input, Variant variant);

    // Decodes into out[pos, cap), where out[0, pos) holds the output so far
    // (at least the last window's worth of it, when there is that much).
    // Returns the new position: cap when the buffer is full, less only when
    // the stream has ended. A match that does not fit is finished by the
    // next call.
    [[nodiscard]] Result<std::size_t> decode(unsigned char* out, std::size_t pos, std::size_t cap);

    [[nodiscard]] bool done() const { return state_ == State::done; }
    [[nodiscard]] std::size_t window_size() const { return variant_ == Variant::deflate64 ? 65536 : 32768; }

    // Entries of the two decoding tables: a root table of 2^root entries
    // and sub-tables after it for longer codes.
    static constexpr unsigned litlen_root = 10, distance_root = 8;

private:
    enum class State { block_header, stored, huffman, done };

    bool refill_slow();
    [[nodiscard]] Result<std::size_t> decode_fast(unsigned char* out, std::size_t pos, std::size_t limit, bool wide,
                                                  unsigned distance_symbols);
    [[nodiscard]] Result<void> read_block_header();
    [[nodiscard]] Result<void> read_dynamic_tables();

    const unsigned char* in_;
    const unsigned char* in_end_;
    std::uint64_t bits_ = 0;
    unsigned bit_count_ = 0;
    unsigned overrun_ = 0;      // zero bytes fed past the input's end
    Variant variant_;
    State state_ = State::block_header;
    bool last_block_ = false;
    std::size_t stored_left_ = 0;
    std::size_t pending_length_ = 0, pending_distance_ = 0;

    // Room for the root table and the largest set of sub-tables that a
    // complete code over 288 (or 32) symbols of at most 15 bits can need.
    std::uint32_t litlen_[2048] {};
    std::uint32_t distance_[1024] {};
};

}  // namespace orvane::zip
