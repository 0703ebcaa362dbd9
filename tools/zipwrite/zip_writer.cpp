// Writes archives as PKWARE's application note describes them: local header,
// data, central directory, optional ZIP64 end record and locator, end record.
// Everything is built in memory; entries carry no times (1980-01-01 00:00).

#include "tools/zipwrite/zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <limits>
#include <stdexcept>

namespace orvane::zipwrite {
namespace {

// Any 32-bit size or offset field set to this all-ones value tells readers to take the real value
// from the ZIP64 extra field or the ZIP64 end record.
constexpr std::uint32_t max32 = 0xFFFFFFFFu;
// DOS dates keep years since 1980 in bits 9-15, the month in bits 5-8 and the day in bits 0-4, so
// (0, 1, 1) is 1980-01-01; the time field is written as 0.
constexpr std::uint16_t dos_date_1980 = (0 << 9) | (1 << 5) | 1;

// Little-endian, low byte first: put16(out, 0x7075) appends 0x75 then 0x70; bits above 15 are
// dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// put32 and put64 build on put16 and write the low half first, so every multi-byte field comes out
// little-endian.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Every compressor and writer failure leaves through this exception, with the failing step named
// after "zipwrite: ".
[[noreturn]] void failed(const char* what) { throw std::runtime_error(std::string("zipwrite: ") + what); }

// Window bits of -15 give a raw deflate stream with no zlib header or Adler-32 trailer, which is
// what ZIP method 8 stores; a negative level becomes zlib's default.
std::string deflate_raw(const std::string& data, int level) {
    z_stream zs{};
    if (deflateInit2(&zs, level < 0 ? Z_DEFAULT_COMPRESSION : level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        failed("deflateInit2");
    std::string out;
    // deflateBound plus slack lets the whole result fit in one buffer, so the loop never has to
    // grow it.
    out.resize(deflateBound(&zs, data.size()) + 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    // zlib counts in uInt; feed large inputs in slices.
    std::size_t in_left = data.size(), out_left = out.size();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out_left, 1u << 30));
        uInt before_in = zs.avail_in, before_out = zs.avail_out;
        // Z_FINISH is requested only once the slice handed over holds all remaining input; a 3 GiB
        // input gets two Z_NO_FLUSH slices of 1 GiB before it. Z_BUF_ERROR only means no progress
        // was possible on that call, so it is not treated as fatal.
        rc = deflate(&zs, zs.avail_in == in_left ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) failed("deflate");
        // avail_in and avail_out are reset on every pass, so the remaining counts advance by what
        // this single call consumed and produced.
        in_left -= before_in - zs.avail_in;
        out_left -= before_out - zs.avail_out;
    }
    // Drops the unused tail of the deflateBound-sized buffer.
    out.resize(out.size() - out_left);
    deflateEnd(&zs);
    return out;
}

std::string bzip2(const std::string& data, int level) {
    bz_stream bs{};
    // Any level outside 1..9, including the default -1, becomes block size 9; verbosity 0 and work
    // factor 0 keep bzip2's defaults.
    if (BZ2_bzCompressInit(&bs, level < 1 || level > 9 ? 9 : level, 0, 0) != BZ_OK) failed("BZ2_bzCompressInit");
    std::string out;
    char buf[1 << 16];
    std::size_t pos = 0;
    for (;;) {
        auto chunk = std::min<std::size_t>(data.size() - pos, 1u << 30);
        bs.next_in = const_cast<char*>(data.data() + pos);
        bs.avail_in = static_cast<unsigned>(chunk);
        // The last slice is driven with BZ_FINISH until BZ_STREAM_END, and earlier slices with
        // BZ_RUN until they are fully consumed; empty input is last at once and still yields a
        // complete, empty bzip2 stream.
        bool last = pos + chunk == data.size();
        int rc;
        do {
            bs.next_out = buf;
            bs.avail_out = sizeof buf;
            rc = BZ2_bzCompress(&bs, last ? BZ_FINISH : BZ_RUN);
            if (rc < 0) failed("BZ2_bzCompress");
            out.append(buf, sizeof buf - bs.avail_out);
        } while (last ? rc != BZ_STREAM_END : bs.avail_in > 0);
        pos += chunk;
        if (last) break;
    }
    BZ2_bzCompressEnd(&bs);
    return out;
}

// liblzma takes the whole input at once. Each LZMA_FINISH pass drains up to 64 KiB of output until
// LZMA_STREAM_END, and the stream is released here, so callers must not end it themselves.
std::string run_lzma(lzma_stream& ls, const std::string& data) {
    std::string out;
    char buf[1 << 16];
    ls.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    ls.avail_in = data.size();
    for (;;) {
        ls.next_out = reinterpret_cast<std::uint8_t*>(buf);
        ls.avail_out = sizeof buf;
        lzma_ret rc = lzma_code(&ls, LZMA_FINISH);
        out.append(buf, sizeof buf - ls.avail_out);
        if (rc == LZMA_STREAM_END) break;
        if (rc != LZMA_OK) failed("lzma_code");
    }
    lzma_end(&ls);
    return out;
}

std::string xz(const std::string& data, int level) {
    lzma_stream ls = LZMA_STREAM_INIT;
    // Produces a complete .xz container with a CRC-64 check; a negative level maps to preset 6.
    if (lzma_easy_encoder(&ls, level < 0 ? 6 : static_cast<std::uint32_t>(level), LZMA_CHECK_CRC64) != LZMA_OK)
        failed("lzma_easy_encoder");
    return run_lzma(ls, data);
}

// ZIP LZMA: version (2 bytes), size of the properties (2 bytes), the five
// LZMA1 properties bytes, then the raw LZMA1 stream.
std::string lzma(const std::string& data, int level, bool end_marker) {
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, level < 0 ? 6 : static_cast<std::uint32_t>(level))) failed("lzma_lzma_preset");
    // With end_marker, LZMA_LZMA1EXT_ALLOW_EOPM is set; write_zip pairs this with general-purpose
    // bit 1 when it compresses the entry itself.
    opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&ls, filters) != LZMA_OK) failed("lzma_raw_encoder");
    std::string out;
    out.push_back(9);   // LZMA SDK version 9.20, as is customary
    out.push_back(20);
    put16(out, 5);
    // The properties byte packs lc, lp and pb as (pb*5+lp)*9+lc, so lc=3, lp=0, pb=2 gives 93; the
    // four dictionary-size bytes follow, and the 5 written above counts these five bytes.
    out.push_back(static_cast<char>((opt.pb * 5 + opt.lp) * 9 + opt.lc));
    put32(out, opt.dict_size);
    out += run_lzma(ls, data);
    return out;
}

std::string zstd(const std::string& data, int level) {
    std::string out;
    out.resize(ZSTD_compressBound(data.size()));
    // ZSTD_compressBound guarantees the output fits in one call; a negative level becomes 3, so
    // zstd's negative fast levels cannot be chosen here.
    auto n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level < 0 ? 3 : level);
    if (ZSTD_isError(n)) failed("ZSTD_compress");
    out.resize(n);
    return out;
}

// version made by: Unix (3), 6.3
constexpr std::uint16_t made_by_unix = (3 << 8) | 63;

}  // namespace

std::uint32_t crc32_of(const std::string& bytes) {
    // crc32(0, nullptr, 0) yields zlib's initial value, and the input is fed in 1 GiB slices
    // because zlib lengths are uInt; empty input returns 0.
    uLong crc = crc32(0, nullptr, 0);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto n = std::min<std::size_t>(bytes.size() - pos, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + pos), static_cast<uInt>(n));
        pos += n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::string compress(Method method, const std::string& data, int level, bool lzma_end_marker) {
    switch (method) {
    // Stored data is returned unchanged, and level and lzma_end_marker are ignored.
    case Method::stored: return data;
    case Method::deflate: return deflate_raw(data, level);
    case Method::bzip2: return bzip2(data, level);
    case Method::lzma: return lzma(data, level, lzma_end_marker);
    case Method::zstd: return zstd(data, level);
    case Method::xz: return xz(data, level);
    }
    failed("unknown method");
}

std::string unicode_path_extra(const std::string& utf8_name, std::uint32_t crc_of_raw_name) {
    std::string out;
    put16(out, 0x7075);
    // The length covers the version byte, the 4-byte CRC and the name, so a 3-byte name gives 8.
    put16(out, static_cast<std::uint32_t>(5 + utf8_name.size()));
    out.push_back(1);  // version
    put32(out, crc_of_raw_name);
    out += utf8_name;
    return out;
}

// A single pass writes each entry's local record straight into the output and collects its central
// record separately. The central directory goes in only after every entry, because it needs every
// local header offset.
std::string write_zip(const std::vector<Entry>& entries, const Options& options) {
    std::string out, central;
    for (const auto& e : entries) {
        const bool folder = !e.name.empty() && e.name.back() == '/';
        // With a preset `compressed`, the CRC and uncompressed size still come from `data`.
        std::string data = e.compressed ? *e.compressed : compress(e.method, e.data, options.level, e.lzma_end_marker);
        const std::uint32_t crc = e.crc ? *e.crc : crc32_of(e.data);
        const std::uint64_t offset = out.size();
        // The test uses >= because the all-ones value is itself reserved as the ZIP64 sentinel.
        const bool zip64 = options.zip64 || data.size() >= max32 || e.data.size() >= max32 || offset >= max32;

        std::uint16_t flags = e.extra_flags;
        if (e.utf8_name) flags |= 1u << 11;
        if (options.data_descriptor) flags |= 1u << 3;
        if (e.method == Method::lzma && e.lzma_end_marker && !e.compressed) flags |= 1u << 1;
        const std::uint16_t method = e.method_number ? *e.method_number : static_cast<std::uint16_t>(e.method);
        // Later checks override earlier ones, so a ZIP64 bzip2 entry states 46 and an LZMA entry
        // 63; zstd and xz keep 20 or 45.
        std::uint16_t version = 20;
        if (zip64) version = 45;
        if (e.method == Method::bzip2) version = 46;
        if (e.method == Method::lzma) version = 63;

        std::uint32_t mode = e.unix_mode ? e.unix_mode : (folder ? 0755 : 0644);
        // A mode with no file-type bits gets the directory (0040000) or regular-file (0100000)
        // type, so a default file becomes 0100644 and its external attributes become 0x81A40000;
        // 0x10 is the MS-DOS directory bit.
        if ((mode & 0170000) == 0) mode |= folder ? 0040000 : 0100000;
        const std::uint32_t external = (mode << 16) | (folder ? 0x10 : 0);

        // Local header.
        std::string local_extra;
        if (zip64) {
            put16(local_extra, 0x0001);
            put16(local_extra, 16);
            // The local ZIP64 field holds the uncompressed size, then the compressed size, both
            // zeroed when a data descriptor carries them after the data.
            put64(local_extra, options.data_descriptor ? 0 : e.data.size());
            put64(local_extra, options.data_descriptor ? 0 : data.size());
        }
        local_extra += e.extra;
        put32(out, 0x04034b50);
        put16(out, version);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);
        put16(out, dos_date_1980);
        put32(out, options.data_descriptor ? 0 : crc);
        if (options.data_descriptor) {
            // With a data descriptor the local sizes are 0, or the sentinel under ZIP64 so that
            // readers look for 8-byte sizes in the descriptor.
            put32(out, zip64 ? max32 : 0);
            put32(out, zip64 ? max32 : 0);
        } else {
            put32(out, zip64 ? max32 : static_cast<std::uint32_t>(data.size()));
            put32(out, zip64 ? max32 : static_cast<std::uint32_t>(e.data.size()));
        }
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, static_cast<std::uint32_t>(local_extra.size()));
        out += e.name;
        out += local_extra;
        out += data;
        if (options.data_descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            // Descriptor sizes widen to 8 bytes exactly when the entry uses ZIP64, matching the
            // local header's sentinels.
            if (zip64) {
                put64(out, data.size());
                put64(out, e.data.size());
            } else {
                put32(out, static_cast<std::uint32_t>(data.size()));
                put32(out, static_cast<std::uint32_t>(e.data.size()));
            }
        }

        // Central header.
        std::string central_extra;
        if (zip64) {
            put16(central_extra, 0x0001);
            // The central ZIP64 field always carries all three values, uncompressed size,
            // compressed size and local header offset (24 bytes), because all three fields below
            // are set to the sentinel together.
            put16(central_extra, 24);
            put64(central_extra, e.data.size());
            put64(central_extra, data.size());
            put64(central_extra, offset);
        }
        central_extra += e.extra;
        put32(central, 0x02014b50);
        put16(central, made_by_unix);
        put16(central, version);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, dos_date_1980);
        put32(central, crc);
        put32(central, zip64 ? max32 : static_cast<std::uint32_t>(data.size()));
        put32(central, zip64 ? max32 : static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, static_cast<std::uint32_t>(central_extra.size()));
        put16(central, 0);  // comment length
        put16(central, 0);  // disk number start
        put16(central, 0);  // internal attributes
        put32(central, external);
        put32(central, zip64 ? max32 : static_cast<std::uint32_t>(offset));
        central += e.name;
        central += central_extra;
    }

    const std::uint64_t cd_offset = out.size();
    const std::uint64_t cd_size = central.size();
    const std::uint64_t count = entries.size();
    out += central;
    // A count of 0xFFFF already needs ZIP64, since that value is the 16-bit sentinel.
    const bool zip64_end = options.zip64 || count >= 0xFFFF || cd_offset >= max32 || cd_size >= max32;
    if (zip64_end) {
        const std::uint64_t end64_offset = out.size();
        put32(out, 0x06064b50);
        // 44 bytes follow this size field: two 2-byte fields, two 4-byte disk numbers and four
        // 8-byte values.
        put64(out, 44);  // size of the rest of this record
        put16(out, made_by_unix);
        put16(out, 45);
        put32(out, 0);  // this disk
        put32(out, 0);  // disk with the central directory
        put64(out, count);
        put64(out, count);
        put64(out, cd_size);
        put64(out, cd_offset);
        // The locator points back to the ZIP64 end record so that readers can find it from the
        // classic end record.
        put32(out, 0x07064b50);  // locator
        put32(out, 0);
        put64(out, end64_offset);
        put32(out, 1);  // total disks
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // With ZIP64 end records present, every classic field holds its sentinel and the real values
    // live in the ZIP64 record above.
    put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    put16(out, zip64_end ? 0xFFFF : static_cast<std::uint32_t>(count));
    put32(out, zip64_end ? max32 : static_cast<std::uint32_t>(cd_size));
    put32(out, zip64_end ? max32 : static_cast<std::uint32_t>(cd_offset));
    put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

}  // namespace orvane::zipwrite
