// Our inflater against zlib as the reference encoder, and hand-built
// bitstreams for what only deflate64 has.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "install/zip/inflate.hpp"
#include "tests/zip/zip_fixtures.hpp"

namespace orvane::zip {
namespace {

using ziptest::bytes;

// Produces raw deflate: window bits -15 mean no zlib header or checksum. The output holds
// deflateBound plus slack, so one Z_FINISH call completes the stream, and resize keeps only what
// zlib wrote.
std::string zlib_raw(const std::string& data, int level, int strategy) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Whole-buffer decoding: the buffer is exactly the content's size.
Result<std::string> inflate_whole(const std::string& stream, std::size_t size, Inflater::Variant v = Inflater::Variant::deflate) {
    // decode takes the buffer, a start position and an end limit, and returns the new write
    // position or an error.
    Inflater inflater(bytes(stream), v);
    std::string out(size, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    auto pos = inflater.decode(p, 0, size);
    // When the output fills the buffer exactly, the stream may still hold its end-of-block code or
    // an empty final block, so decode runs once more with no room left. For the empty content
    // (size 0), this second call is the one that must finish.
    if (pos && *pos == size && !inflater.done()) pos = inflater.decode(p, *pos, size);
    if (!pos) return std::unexpected(pos.error());
    // A stream that stops before its last block is an error even if every byte came out.
    if (!inflater.done()) return fail("not done");
    out.resize(*pos);
    return out;
}

// Streaming in steps of `step` bytes through a buffer that slides like the
// entry decoder's, so that matches and stored blocks are cut everywhere.
Result<std::string> inflate_streaming(const std::string& stream, std::size_t step, Inflater::Variant v = Inflater::Variant::deflate) {
    Inflater inflater(bytes(stream), v);
    // The buffer keeps window_size bytes of history ahead of each step so matches can reach back
    // that far, plus room for at least one step.
    const std::size_t window = inflater.window_size();
    std::vector<unsigned char> buffer(window + std::max<std::size_t>(step, 65536));
    std::size_t pos = 0;
    std::string out;
    while (!inflater.done()) {
        // When the next step would run past the end, the last window bytes move to the front and
        // writing resumes right after them. The buffer is window plus at least step bytes, so pos
        // is above window here and pos - window cannot underflow.
        if (pos + step > buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + pos - window, window);
            pos = window;
        }
        const std::size_t start = pos;
        // Each call may write only from pos to pos + step; the bytes from start to the returned
        // position are this step's output.
        auto next = inflater.decode(buffer.data(), pos, pos + step);
        if (!next) return std::unexpected(next.error());
        pos = *next;
        out.append(reinterpret_cast<const char*>(buffer.data() + start), pos - start);
    }
    return out;
}

// Every content is encoded with every zlib setting, then decoded whole and streamed in steps of 1,
// 7, 300 and 65536 bytes.
TEST(Inflater, DecodesWhatZlibEncodes) {
    // The random and long-run contents exceed 65535 bytes, so at level 0 each of them needs more
    // than one stored block.
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", ziptest::mixed_content(100000, 3)},
        {"random", ziptest::random_bytes(70000, 4)},
        {"long run", std::string(300000, 'a')},
        {"run after random", ziptest::random_bytes(40000, 5) + std::string(1000, 'b')},
    };
    // Level 0 gives stored blocks and Z_FIXED forces the fixed Huffman code; Z_HUFFMAN_ONLY gives
    // no matches, and Z_RLE gives only distance-1 matches.
    const std::vector<std::tuple<const char*, int, int>> settings = {
        {"stored", 0, Z_DEFAULT_STRATEGY}, {"fast", 1, Z_DEFAULT_STRATEGY}, {"default", 6, Z_DEFAULT_STRATEGY},
        {"best", 9, Z_DEFAULT_STRATEGY},   {"huffman only", 6, Z_HUFFMAN_ONLY}, {"rle", 6, Z_RLE},
        {"fixed", 6, Z_FIXED},
    };
    for (const auto& [what, content] : contents) {
        for (const auto& [how, level, strategy] : settings) {
            SCOPED_TRACE(std::string(what) + ", " + how);
            const std::string stream = zlib_raw(content, level, strategy);
            auto whole = inflate_whole(stream, content.size());
            ASSERT_TRUE(whole) << whole.error();
            // Compared with ==, so a mismatch does not print the whole content.
            EXPECT_TRUE(*whole == content);
            for (std::size_t step : {1u, 7u, 300u, 65536u}) {
                auto streamed = inflate_streaming(stream, step);
                ASSERT_TRUE(streamed) << streamed.error() << " step " << step;
                EXPECT_TRUE(*streamed == content) << "step " << step;
            }
        }
    }
}

// Writes a deflate bitstream: values least significant bit first, Huffman
// codes most significant bit first.
class BitWriter {
public:
    // Pushes the count low bits of value, lowest first, which is the order for header fields and
    // extra bits.
    BitWriter& bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) push((value >> i) & 1);
        return *this;
    }
    // Pushes the top bit of a count-bit code first, which is how Huffman codes are packed.
    BitWriter& code(std::uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) push((value >> i) & 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    BitWriter& fixed(unsigned sym) {
        // Ranges of the fixed code: literals 0-143 take 8 bits from 0x30, 144-255 take 9 bits from
        // 0x190, symbols 256-279 take 7 bits from 0, and 280-287 take 8 bits from 0xC0. For
        // example, 285 becomes 0xC5 in 8 bits.
        if (sym < 144) return code(0x30 + sym, 8);
        if (sym < 256) return code(0x190 + sym - 144, 9);
        if (sym < 280) return code(sym - 256, 7);
        return code(0xC0 + sym - 280, 8);
    }
    // Writes the final flag and type 00, pads to a byte, writes LEN and its ones' complement as
    // 16-bit little-endian values, then the bytes; data must not exceed 65535 bytes.
    BitWriter& stored(const std::string& data, bool last) {
        bits(last, 1).bits(0, 2);
        align();
        bits(static_cast<std::uint32_t>(data.size()), 16).bits(~static_cast<std::uint32_t>(data.size()) & 0xFFFF, 16);
        for (unsigned char c : data) bits(c, 8);
        return *this;
    }
    // Pads with zero bits to the next byte boundary; it does nothing when the writer is already
    // aligned.
    BitWriter& align() {
        while (count_ % 8) push(0);
        return *this;
    }
    std::string done() {
        align();
        return out_;
    }

private:
    // Starts a new zero byte at every multiple of 8 bits and ORs the bit into position count_ % 8
    // of the last byte.
    void push(unsigned bit) {
        if (count_ % 8 == 0) out_.push_back(0);
        out_.back() = static_cast<char>(out_.back() | bit << (count_ % 8));
        ++count_;
    }
    std::string out_;
    std::size_t count_ = 0;
};

TEST(Inflater, Deflate64LongLengthAndFarDistance) {
    // 70000 bytes of history: too many for one stored block, and more than the 65536 distance of
    // the last match.
    const std::string history = ziptest::random_bytes(40000, 9) + ziptest::random_bytes(30000, 10);
    // Two stored blocks of history, then one fixed block: length code 285
    // with 16 extra bits (3 + 1000) at distance code 30 with 14 extra bits
    // (32769 + 100); length 3 at distance code 31 with all extra bits set
    // (65536, the window's full reach); the end of block.
    const std::string stream = BitWriter()
                                   .stored(history.substr(0, 40000), false)
                                   .stored(history.substr(40000), false)
                                   .bits(1, 1).bits(1, 2)
                                   .fixed(285).bits(1000, 16)
                                   .code(30, 5).bits(100, 14)
                                   .fixed(285).bits(0, 16)
                                   .code(31, 5).bits(16383, 14)
                                   .fixed(256)
                                   .done();
    // Builds the expected output one byte at a time, so overlapping copies come out as a decoder's
    // would. The first match is 1003 = 3 + 1000 bytes at 32769 + 100 = 32869; the second is 3
    // bytes at 65536, which is reachable because the output is 71003 bytes long by then.
    std::string expected = history;
    for (int i = 0; i < 1003; ++i) expected.push_back(expected[expected.size() - 32869]);
    for (int i = 0; i < 3; ++i) expected.push_back(expected[expected.size() - 65536]);

    auto whole = inflate_whole(stream, expected.size(), Inflater::Variant::deflate64);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_TRUE(*whole == expected);
    // Steps of 1 and 999 bytes cut through both matches; a 1 MiB step takes everything in one
    // call.
    for (std::size_t step : {1u, 999u, 1u << 20}) {
        auto streamed = inflate_streaming(stream, step, Inflater::Variant::deflate64);
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_TRUE(*streamed == expected) << "step " << step;
    }

    // In plain deflate, code 285 is a length of 258 with no extra bits.
    const std::string plain = BitWriter().bits(1, 1).bits(1, 2).fixed('q').fixed(285).code(0, 5).fixed(256).done();
    // 259 bytes: one literal, then a 258-byte match at distance 1 (distance code 0).
    auto decoded = inflate_whole(plain, 259);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, std::string(259, 'q'));
}

TEST(Inflater, RefusesBadStreams) {
    // 40000 bytes of history are enough for distance code 30 (32769 and up) but not for code 31's
    // 65536, which separates those two failures.
    const std::string byte40k = ziptest::random_bytes(40000, 2);
    // The empty code-length case is a dynamic block with HLIT, HDIST and HCLEN all zero and four
    // code-length lengths of zero, from which no code can be built.
    const std::vector<std::tuple<const char*, std::string, Inflater::Variant>> cases = {
        {"block type 3", BitWriter().bits(1, 1).bits(3, 2).done(), Inflater::Variant::deflate},
        {"stored length and its complement disagree", BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16).done(),
         Inflater::Variant::deflate},
        {"stored block longer than the input", BitWriter().bits(1, 1).bits(0, 2).align().bits(50, 16).bits(~50u & 0xFFFF, 16).bits('a', 8).done(),
         Inflater::Variant::deflate},
        {"deflate64 match beyond the output so far",
         BitWriter().stored(byte40k, false).bits(1, 1).bits(1, 2).fixed(285).bits(0, 16).code(31, 5).bits(16383, 14).fixed(256).done(),
         Inflater::Variant::deflate64},
        {"match before any output", BitWriter().bits(1, 1).bits(1, 2).fixed(257).code(0, 5).fixed(256).done(), Inflater::Variant::deflate},
        {"distance code 30 in deflate",
         BitWriter().stored(byte40k, false).bits(1, 1).bits(1, 2).fixed(257).code(30, 5).bits(0, 13).fixed(256).done(),
         Inflater::Variant::deflate},
        {"length symbol 286", BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(286).code(0, 5).fixed(256).done(), Inflater::Variant::deflate},
        {"length symbol 287 in deflate64", BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(287).code(0, 5).fixed(256).done(),
         Inflater::Variant::deflate64},
        {"no end of block", BitWriter().bits(1, 1).bits(1, 2).fixed('a').fixed('b').done(), Inflater::Variant::deflate},
        {"no last block", BitWriter().bits(0, 1).bits(1, 2).fixed('a').fixed(256).done(), Inflater::Variant::deflate},
        {"empty code-length code", BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 12).done(),
         Inflater::Variant::deflate},
        {"empty input", "", Inflater::Variant::deflate},
    };
    for (const auto& [what, stream, variant] : cases) {
        SCOPED_TRACE(what);
        // Each stream must fail both whole, into a 128 KiB buffer, and streamed in steps of 100.
        EXPECT_FALSE(inflate_whole(stream, 1 << 17, variant));
        EXPECT_FALSE(inflate_streaming(stream, 100, variant));
    }
}

}  // namespace
}  // namespace orvane::zip
