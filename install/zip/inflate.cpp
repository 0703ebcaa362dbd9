/*
 * Decodes deflate and deflate64 streams from one input span into a caller's flat output buffer,
 * resumable across calls. decode() runs a state machine: read_block_header() reads each block's
 * header and, for Huffman blocks, builds the literal/length and distance tables with
 * build_table(), directly for fixed codes or through read_dynamic_tables(). Huffman blocks go
 * through decode_fast() while there is ample input and output room, and otherwise through a
 * careful per-symbol loop that can stop when the buffer is full, keeping a cut-off match in
 * pending_length_ and pending_distance_. All reads go through one 64-bit little-endian bit buffer,
 * bits_ and bit_count_, topped up by ORVANE_REFILL. Zero bytes that refill_slow() feeds past the
 * input's end are counted in overrun_ and checked when the stream ends.
 */
#include "install/zip/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "install/zip/zip_errors.hpp"

namespace orvane::zip {
namespace {

// Every failure of the stream is the same text to the user; the reason is
// only of interest while debugging the decoder.
std::unexpected<std::string> bad_data(Inflater::Variant variant) {
    // The variant only selects which method name the message carries.
    return std::unexpected(errors::corrupt_stream(variant == Inflater::Variant::deflate64 ? "deflate64" : "deflate"));
}

// Lengths for symbols 257 to 285: index = symbol - 257, and the length is the base plus
// length_extra[index] extra bits. For example, symbol 265 has index 8, base 11 and 1 extra bit,
// giving 11 or 12. Deflate64 reads index 28 differently (see decode_fast).
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// All 32 distance codes; codes 30 and 31 are only accepted for deflate64, through
// distance_symbols. The largest, code 31, gives 49153 + 16383 = 65536.
constexpr std::array<std::uint32_t, 32> distance_base = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> distance_extra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic header sends the 3-bit lengths of the code-length alphabet; those
// past ncode stay zero.
constexpr std::array<std::uint8_t, 19> code_length_order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The longest code length deflate allows; it also bounds how many bits one decode step may
// consume.
constexpr unsigned max_code_bits = 15;
// Bit 8 of a table entry. The low byte holds at most 15 (bits to consume, or a sub-table's index
// bits), so the flag never collides with it.
constexpr std::uint32_t link_flag = 0x100;

// Reads 8 bytes as a little-endian word, so the first byte's lowest bit is bit 0. memcpy imposes
// no alignment, but 8 readable bytes are required.
std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Huffman codes are defined most significant bit first, but deflate packs them from the low bit
// up, so tables are indexed by the reversed code. For example, code 110 of length 3 becomes 011.
unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// Builds a canonical Huffman decoding table. An entry is either a leaf,
// (symbol << 16) | bits to consume, or a link to a sub-table,
// (offset << 16) | link_flag | the sub-table's index bits. A zero entry
// means no code leads there. Returns false for an over-subscribed code, an
// incomplete one (except a single one-bit code, which RFC 1951 permits for
// distances), or one that needs more room than `capacity`.
bool build_table(const std::uint8_t* lengths, unsigned symbols, unsigned root, std::uint32_t* table, std::size_t capacity,
                 bool allow_empty) {
    // Histogram of code lengths; count[0] is cleared because symbols of length 0 take no code.
    unsigned count[max_code_bits + 1] = {};
    for (unsigned s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    // Number of symbols that actually have a code.
    unsigned used = symbols;
    for (unsigned s = 0; s < symbols; ++s) used -= lengths[s] == 0;

    std::fill(table, table + capacity, 0u);
    // The table stays all zero, so any lookup reaches a zero entry and fails. Only the dynamic
    // distance table passes allow_empty, for blocks that contain only literals.
    if (used == 0) return allow_empty;
    // Kraft check: `left` is how many codes of the current length are still free. For lengths {1,
    // 1, 1}, length 1 gives 2 - 3 = -1, an over-subscribed code.
    int left = 1;
    for (unsigned len = 1; len <= max_code_bits; ++len) {
        left = (left << 1) - static_cast<int>(count[len]);
        if (left < 0) return false;
    }
    if (left > 0 && !(used == 1 && count[1] == 1)) return false;

    // Symbols in canonical order: by length, then by value.
    unsigned offsets[max_code_bits + 2] = {};
    // offsets[len] becomes the index in `sorted` where the symbols of length len start; offsets[1]
    // is 0.
    for (unsigned len = 1; len <= max_code_bits; ++len) offsets[len + 1] = offsets[len] + count[len];
    // Big enough for every symbol count passed in this file (19, 32, 286 or 288).
    std::uint16_t sorted[320];
    for (unsigned s = 0; s < symbols; ++s)
        if (lengths[s]) sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

    // Codes of each length not yet placed; these size the sub-tables.
    unsigned remaining[max_code_bits + 1];
    std::copy(std::begin(count), std::end(count), remaining);
    const std::size_t root_size = std::size_t{1} << root;
    std::size_t next_free = root_size;
    unsigned code = 0, previous_length = 0;
    std::size_t current_prefix = SIZE_MAX, sub_base = 0;
    unsigned sub_bits = 0;
    // Canonical assignment: the code increases by one per symbol and shifts left when the length
    // grows. With B of length 1 and A of length 2, B gets 0, and A gets (0 + 1) << 1 = 10.
    for (unsigned i = 0; i < used; ++i) {
        const unsigned sym = sorted[i], len = lengths[sym];
        code <<= len - previous_length;
        previous_length = len;
        const unsigned rev = reverse_bits(code, len);
        if (len <= root) {
            // A short code fills every root entry whose low len bits equal it, at stride 2^len.
            // With root 10 and len 8, that is 4 entries.
            for (std::size_t j = rev; j < root_size; j += std::size_t{1} << len) table[j] = sym << 16 | len;
        } else {
            // Long codes with the same first root bits share one sub-table. In canonical order
            // they are consecutive, so comparing with the last prefix is enough.
            const std::size_t prefix = rev & (root_size - 1);
            if (prefix != current_prefix) {
                // Size the sub-table for the codes that share this prefix.
                sub_bits = len - root;
                // Starting from this code's length beyond the root, the sub-table grows one bit at
                // a time while the codes still to place at that length do not fill it. `room`
                // counts the free slots, and it doubles with each added bit.
                int room = 1 << sub_bits;
                while (sub_bits + root < max_code_bits) {
                    room -= static_cast<int>(remaining[sub_bits + root]);
                    if (room <= 0) break;
                    ++sub_bits;
                    room <<= 1;
                }
                // The fixed arrays must hold the root table plus every sub-table; a code that
                // needs more is rejected.
                if (next_free + (std::size_t{1} << sub_bits) > capacity) return false;
                sub_base = next_free;
                next_free += std::size_t{1} << sub_bits;
                // Link entry: the sub-table's offset in the upper 16 bits, its index width in the
                // low byte.
                table[prefix] = static_cast<std::uint32_t>(sub_base << 16) | link_flag | sub_bits;
                current_prefix = prefix;
            }
            // Inside the sub-table, only the bits past the root are consumed. The entry repeats at
            // stride 2^drop over the sub-table's wider index.
            const unsigned drop = len - root;
            for (std::size_t j = rev >> root; j < (std::size_t{1} << sub_bits); j += std::size_t{1} << drop)
                table[sub_base + j] = sym << 16 | drop;
        }
        --remaining[len];
        ++code;
    }
    return true;
}

}  // namespace

// Keeps only pointers into `input`, so those bytes must stay valid for the Inflater's lifetime.
Inflater::Inflater(std::span<const unsigned char> input, Variant variant)
    : in_(input.data()), in_end_(input.data() + input.size()), variant_(variant) {}

// Tops the bit buffer up to at least 56 bits. Past the input's end it feeds
// zero bytes and counts them, so that a stream that reads beyond its data is
// caught rather than decoded from nothing forever.
bool Inflater::refill_slow() {
    // Below 56 bits, one more byte still fits in the 64-bit buffer.
    while (bit_count_ < 56) {
        if (in_ < in_end_) {
            bits_ |= static_cast<std::uint64_t>(*in_++) << bit_count_;
        } else {
            ++overrun_;
        }
        bit_count_ += 8;
    }
    // Refills always top up to 56 bits whether or not the stream needs them, so up to 8 phantom
    // bytes are tolerated here. Whether any were actually consumed is checked when the stream
    // ends, or at a stored block.
    return overrun_ <= 8;
}

// Fast refill: ORs in 8 bytes and advances by the whole bytes that fit. With bit_count_ at 10, (63
// - 10) >> 3 = 6 bytes are taken and the count becomes 58, the same as 10 | 56. Bits loaded above
// the count are the stream's next bits, so OR-ing them in again later changes nothing. Returns
// corrupt data from the enclosing function when the input has run out too far.
#define ORVANE_REFILL()                                                          \
    do {                                                                         \
        if (in_end_ - in_ >= 8) {                                                \
            bits_ |= load64(in_) << bit_count_;                                  \
            in_ += (63 - bit_count_) >> 3;                                       \
            bit_count_ |= 56;                                                    \
        } else if (!refill_slow()) {                                             \
            return bad_data(variant_);                                           \
        }                                                                        \
    } while (0)

// Takes the low n bits, where n is at most 16. The caller must have refilled enough bits first; n
// of 0 yields 0.
#define ORVANE_TAKE(var, n)                                                      \
    do {                                                                         \
        const unsigned n_ = (n);                                                 \
        var = static_cast<unsigned>(bits_ & ((std::uint64_t{1} << n_) - 1));     \
        bits_ >>= n_;                                                            \
        bit_count_ -= n_;                                                        \
    } while (0)

// Looks up the root table. A link consumes the root bits and indexes the sub-table with its own
// width. A zero entry means no code matches these bits, which is corrupt data. At most 15 bits are
// consumed, so one refill covers it.
#define ORVANE_DECODE(var, table, root)                                          \
    do {                                                                         \
        std::uint32_t e_ = (table)[bits_ & ((1u << (root)) - 1)];                \
        if (e_ & link_flag) {                                                    \
            bits_ >>= (root);                                                    \
            bit_count_ -= (root);                                                \
            e_ = (table)[(e_ >> 16) + (bits_ & ((1u << (e_ & 0xFF)) - 1))];      \
        }                                                                        \
        if ((e_ & 0xFF) == 0) return bad_data(variant_);                         \
        bits_ >>= e_ & 0xFF;                                                     \
        bit_count_ -= e_ & 0xFF;                                                 \
        var = e_ >> 16;                                                          \
    } while (0)

Result<void> Inflater::read_dynamic_tables() {
    unsigned nlen, ndist, ncode;
    ORVANE_REFILL();
    ORVANE_TAKE(nlen, 5);
    ORVANE_TAKE(ndist, 5);
    ORVANE_TAKE(ncode, 4);
    nlen += 257;
    ndist += 1;
    ncode += 4;
    // HLIT of 286 or less. Deflate allows 30 distance codes, while deflate64 accepts up to 32.
    if (nlen > 286 || (variant_ == Variant::deflate && ndist > 30)) return bad_data(variant_);

    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
        ORVANE_REFILL();
        unsigned v;
        ORVANE_TAKE(v, 3);
        code_lengths[code_length_order[i]] = static_cast<std::uint8_t>(v);
    }
    std::uint32_t code_table[128];
    // Code-length codes are at most 7 bits, so the 128-entry root table holds them all with no
    // sub-tables.
    if (!build_table(code_lengths, 19, 7, code_table, 128, false)) return bad_data(variant_);

    std::uint8_t lengths[286 + 32] = {};
    // One run of lengths covers the literal/length and distance alphabets together, and a repeat
    // may cross from one into the other.
    for (unsigned i = 0; i < nlen + ndist;) {
        ORVANE_REFILL();
        unsigned sym;
        ORVANE_DECODE(sym, code_table, 7);
        unsigned repeat, value = 0;
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        } else if (sym == 16) {
            // Code 16 repeats the previous length, and there is none before the first.
            if (i == 0) return bad_data(variant_);
            value = lengths[i - 1];
            // The longest step, code 18 with 7 extra bits, uses 14 bits, well within one refill.
            ORVANE_TAKE(repeat, 2);
            repeat += 3;
        } else if (sym == 17) {
            ORVANE_TAKE(repeat, 3);
            repeat += 3;
        } else {
            ORVANE_TAKE(repeat, 7);
            repeat += 11;
        }
        // A repeat may not run past the announced count. For example, code 18 with extra bits 127
        // writes 138 zeros.
        if (repeat > nlen + ndist - i) return bad_data(variant_);
        std::memset(lengths + i, static_cast<int>(value), repeat);
        i += repeat;
    }
    // Without a code for end-of-block (256), no block could ever end.
    if (lengths[256] == 0) return bad_data(variant_);
    // Only the distance table may be empty; a lone one-bit distance code also passes build_table.
    if (!build_table(lengths, nlen, litlen_root, litlen_, std::size(litlen_), false) ||
        !build_table(lengths + nlen, ndist, distance_root, distance_, std::size(distance_), true))
        return bad_data(variant_);
    return {};
}

Result<void> Inflater::read_block_header() {
    ORVANE_REFILL();
    unsigned last, type;
    // BFINAL first, then the 2-bit BTYPE.
    ORVANE_TAKE(last, 1);
    ORVANE_TAKE(type, 2);
    last_block_ = last;
    if (type == 0) {
        // Stored: skip to the byte boundary, hand the whole bytes still in
        // the bit buffer back to the input, and read LEN and NLEN.
        unsigned skip;
        // Refills only add whole bytes, so bit_count_ % 8 is exactly the rest of the current
        // partial byte.
        ORVANE_TAKE(skip, bit_count_ % 8);
        (void)skip;
        const unsigned buffered = bit_count_ / 8;
        // Zero bytes fed past the end were never taken from the input and so are not returned. If
        // more of them are needed than are buffered, padding was consumed.
        if (buffered < overrun_) return bad_data(variant_);
        in_ -= buffered - overrun_;
        bits_ = 0;
        bit_count_ = 0;
        overrun_ = 0;
        if (in_end_ - in_ < 4) return bad_data(variant_);
        const unsigned len = in_[0] | in_[1] << 8, nlen = in_[2] | in_[3] << 8;
        // NLEN must be the one's complement of LEN.
        if (len != (~nlen & 0xFFFF)) return bad_data(variant_);
        in_ += 4;
        stored_left_ = len;
        state_ = State::stored;
    } else if (type == 1) {
        // The fixed code from RFC 1951: literals 0-143 use 8 bits, 144-255 use 9, 256-279 use 7
        // and 280-287 use 8, with all 32 distance codes at 5 bits. Symbols 286 and 287 and, for
        // deflate, distances 30 and 31 are still rejected when decoded.
        std::uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        if (!build_table(lengths, 288, litlen_root, litlen_, std::size(litlen_), false) ||
            !build_table(lengths + 288, 32, distance_root, distance_, std::size(distance_), false))
            return bad_data(variant_);
        state_ = State::huffman;
    } else if (type == 2) {
        auto tables = read_dynamic_tables();
        if (!tables) return tables;
        state_ = State::huffman;
    } else {
        return bad_data(variant_);
    }
    return {};
}

namespace {

// Copies a match of `length` bytes from `distance` back; source and
// destination may overlap, which repeats the last `distance` bytes.
inline void copy_match(unsigned char* dst, std::size_t distance, std::size_t length) {
    const unsigned char* src = dst - distance;
    // From distance 8 on, each 8-byte copy reads only bytes already written, and the word loop
    // stops before the tail, so nothing is written past dst + length.
    if (distance >= 8) {
        while (length >= 8) {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
            length -= 8;
        }
    } else if (distance == 1) {
        // Distance 1 repeats a single byte.
        std::memset(dst, *src, length);
        return;
    }
    while (length--) *dst++ = *src++;
}

}  // namespace

// Decodes symbols while pos stays below `limit` and the input has 16 bytes
// left, which the caller has made safe for unchecked refills and copies.
// Returns at an end of block too.
Result<std::size_t> Inflater::decode_fast(unsigned char* out, std::size_t pos, std::size_t limit, bool wide, unsigned distance_symbols) {
    // With 16 input bytes left, both unchecked refills per iteration stay inside the input. The
    // first advances by at most 7 bytes, leaving 9 or more for the second load.
    while (pos < limit && in_end_ - in_ >= 16) {
        bits_ |= load64(in_) << bit_count_;
        in_ += (63 - bit_count_) >> 3;
        bit_count_ |= 56;
        unsigned sym;
        ORVANE_DECODE(sym, litlen_, litlen_root);
        if (sym < 256) {
            out[pos++] = static_cast<unsigned char>(sym);
            // At least 41 bits are left: often enough for another literal.
            const std::uint32_t e = litlen_[bits_ & ((1u << litlen_root) - 1)];
            if (!(e & link_flag) && (e >> 16) < 256 && (e & 0xFF)) {
                bits_ >>= e & 0xFF;
                bit_count_ -= e & 0xFF;
                out[pos++] = static_cast<unsigned char>(e >> 16);
            }
            continue;
        }
        if (sym == 256) {
            state_ = last_block_ ? State::done : State::block_header;
            return pos;
        }
        const unsigned index = sym - 257;
        // Symbols 286 and 287 have no meaning.
        if (index >= 29) return bad_data(variant_);
        std::size_t length;
        unsigned extra;
        // Deflate64 gives code 285 16 extra bits, for lengths 3 to 65538; this is why decode()
        // keeps 65538 + 8 bytes of room for this loop.
        if (wide && index == 28) {
            ORVANE_TAKE(extra, 16);
            length = 3 + extra;
        } else {
            ORVANE_TAKE(extra, length_extra[index]);
            length = length_base[index] + extra;
        }
        // The length code and its extra bits may have used up to 31 bits, so the buffer is
        // refilled before the distance code and its up to 14 extra bits.
        bits_ |= load64(in_) << bit_count_;
        in_ += (63 - bit_count_) >> 3;
        bit_count_ |= 56;
        unsigned dsym;
        ORVANE_DECODE(dsym, distance_, distance_root);
        if (dsym >= distance_symbols) return bad_data(variant_);
        ORVANE_TAKE(extra, distance_extra[dsym]);
        const std::size_t distance = distance_base[dsym] + extra;
        // out[0, pos) is all the history there is, and a distance may not reach before it.
        if (distance > pos) return bad_data(variant_);
        unsigned char* dst = out + pos;
        const unsigned char* src = dst - distance;
        pos += length;
        if (distance >= 8) {
            // May write up to 7 bytes past the match; the caller left room.
            unsigned char* const end = dst + length;
            do {
                std::memcpy(dst, src, 8);
                dst += 8;
                src += 8;
            } while (dst < end);
        } else if (distance == 1) {
            std::memset(dst, *src, length);
        } else {
            while (length--) *dst++ = *src++;
        }
    }
    return pos;
}

Result<std::size_t> Inflater::decode(unsigned char* out, std::size_t pos, std::size_t cap) {
    // fast_room is the longest match plus the 8 bytes the word-wise copy in decode_fast may
    // overshoot.
    const bool wide = variant_ == Variant::deflate64;
    const unsigned distance_symbols = wide ? 32 : 30;
    const std::size_t fast_room = (wide ? 65538 : 258) + 8;
    for (;;) {
        // Finishes a match cut off by a full buffer in the previous call. Its source lies in the
        // history the caller kept in place.
        if (pending_length_) {
            const std::size_t n = std::min(pending_length_, cap - pos);
            copy_match(out + pos, pending_distance_, n);
            pos += n;
            pending_length_ -= n;
            // Still unfinished only when pos has reached cap.
            if (pending_length_) return pos;
        }
        switch (state_) {
        case State::done:
            return pos;
        case State::block_header: {
            auto header = read_block_header();
            if (!header) return std::unexpected(std::move(header.error()));
            break;
        }
        case State::stored: {
            // Bounded by what is left of the block, the room left in the buffer and the input
            // left.
            const std::size_t n = std::min<std::size_t>({stored_left_, cap - pos, static_cast<std::size_t>(in_end_ - in_)});
            std::memcpy(out + pos, in_, n);
            in_ += n;
            pos += n;
            stored_left_ -= n;
            if (stored_left_ == 0) {
                state_ = last_block_ ? State::done : State::block_header;
            } else if (pos == cap) {
                return pos;
            } else {
                return bad_data(variant_);  // the input ended inside the block
            }
            break;
        }
        case State::huffman:
            for (;;) {
                if (cap - pos > fast_room && in_end_ - in_ >= 16) {
                    // The fast loop: input for a whole symbol sequence and
                    // room for the longest match plus the 8 bytes that the
                    // word-wise copy may write past its end.
                    auto r = decode_fast(out, pos, cap - fast_room, wide, distance_symbols);
                    if (!r) return std::unexpected(std::move(r.error()));
                    pos = *r;
                    // A block ended (break leaves the symbol loop); otherwise the loop re-checks
                    // whether the fast path still applies.
                    if (state_ != State::huffman) break;
                    continue;
                }
                ORVANE_REFILL();
                // With the buffer full, look at the next symbol without
                // taking it: only an end of block may still be read.
                const std::uint64_t saved_bits = bits_;
                const unsigned saved_count = bit_count_;
                unsigned sym;
                ORVANE_DECODE(sym, litlen_, litlen_root);
                if (sym != 256 && pos == cap) {
                    bits_ = saved_bits;
                    bit_count_ = saved_count;
                    return pos;
                }
                if (sym < 256) {
                    out[pos++] = static_cast<unsigned char>(sym);
                    continue;
                }
                if (sym == 256) {
                    state_ = last_block_ ? State::done : State::block_header;
                    break;
                }
                const unsigned index = sym - 257;
                if (index >= 29) return bad_data(variant_);
                std::size_t length;
                unsigned extra;
                if (wide && index == 28) {
                    ORVANE_TAKE(extra, 16);
                    length = 3 + extra;
                } else {
                    ORVANE_TAKE(extra, length_extra[index]);
                    length = length_base[index] + extra;
                }
                // Like decode_fast, the buffer is refilled between the length and the distance.
                ORVANE_REFILL();
                unsigned dsym;
                ORVANE_DECODE(dsym, distance_, distance_root);
                if (dsym >= distance_symbols) return bad_data(variant_);
                ORVANE_TAKE(extra, distance_extra[dsym]);
                const std::size_t distance = distance_base[dsym] + extra;
                if (distance > pos) return bad_data(variant_);
                // A match longer than the room left is split: the rest is kept and copied first
                // thing in the next call.
                const std::size_t n = std::min(length, cap - pos);
                copy_match(out + pos, distance, n);
                pos += n;
                if (n < length) {
                    pending_length_ = length - n;
                    pending_distance_ = distance;
                    return pos;
                }
            }
            break;
        }
        if (state_ == State::done) {
            // The stream may not have used bits that were never there.
            if (overrun_ * 8 > bit_count_) return bad_data(variant_);
            return pos;
        }
    }
}

}  // namespace orvane::zip
