/*
 * Turns one ZIP entry's compressed bytes into its content, either piece by piece through an
 * EntryReader or all at once in memory. A fixed table maps each supported method number to a
 * factory for a streaming Decoder and, for deflate and deflate64, to a one-shot decoder.
 * EntryReader wraps the Decoder it gets and checks the declared size and CRC-32 as the pieces
 * pass. Decoders return views into an output buffer that their next call overwrites, and an empty
 * piece marks the end. Scratch holds the buffers and libdeflate state that each thread reuses for
 * all of this.
 */
#include "install/zip/decoders.hpp"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "install/zip/inflate.hpp"
#include "install/zip/zip_errors.hpp"

namespace orvane::zip {
namespace {

// Decoders' own working memory beyond this is refused rather than risked
// on a hostile header.
constexpr std::uint64_t max_decoder_memory = std::uint64_t{1} << 30;

using DecoderResult = Result<std::unique_ptr<Decoder>>;

// Wraps a new T as a Decoder in a successful Result.
template <class T, class... Args>
DecoderResult make(Args&&... args) {
    return std::unique_ptr<Decoder>(new T(std::forward<Args>(args)...));
}

// Hands the archive's bytes out in pieces small enough to stay in the cache
// between the checksum and the write that follows it.
class StoredDecoder final : public Decoder {
public:
    explicit StoredDecoder(Bytes data) : data_(data) {}
    // Returns at most 256 KiB per call. Once the data is used up it returns an empty piece, which
    // EntryReader::next takes as the end.
    Result<Bytes> next() override {
        const Bytes piece = data_.first(std::min<std::size_t>(data_.size(), 256 << 10));
        data_ = data_.subspan(piece.size());
        return piece;
    }

private:
    Bytes data_;
};

// Deflate and deflate64 through our inflater, sliding the scratch buffer so
// that its first 64 KiB always hold the window.
class InflateDecoder final : public Decoder {
public:
    InflateDecoder(Bytes data, Inflater::Variant variant, Scratch& scratch)
        : inflater_(data, variant), buffer_(scratch.buffer()) {}

    // Each call decodes into the rest of the scratch buffer and returns only the newly written
    // part.
    Result<Bytes> next() override {
        if (inflater_.done()) return Bytes{};
        // Once the write position passes the history, its last history bytes move to the front so
        // back-references still find them. With history at 64 KiB and pos_ at 300 KiB, bytes
        // 236–300 KiB are copied to 0–64 KiB and decoding resumes at 64 KiB.
        if (pos_ > Scratch::history) {
            std::memmove(buffer_.data(), buffer_.data() + pos_ - Scratch::history, Scratch::history);
            pos_ = Scratch::history;
        }
        const std::size_t start = pos_;
        auto pos = inflater_.decode(buffer_.data(), pos_, buffer_.size());
        if (!pos) return std::unexpected(std::move(pos.error()));
        pos_ = *pos;
        return Bytes(buffer_.data() + start, pos_ - start);
    }

private:
    Inflater inflater_;
    std::span<unsigned char> buffer_;
    std::size_t pos_ = 0;
};

// Raw deflate through zlib: used when an entry is streamed.
class ZlibDecoder final : public Decoder {
public:
    // The zlib stream is set up in the first next call rather than here, so a failed setup is
    // reported as an error instead of from a constructor.
    ZlibDecoder(Bytes data, Scratch& scratch) : in_(data), out_(scratch.buffer()) {}
    ~ZlibDecoder() override {
        if (ready_) inflateEnd(&z_);
    }

    Result<Bytes> next() override {
        if (ended_) return Bytes{};
        if (!ready_) {
            // A window-bits value of -15 selects raw deflate, with no zlib header or trailer.
            if (inflateInit2(&z_, -15) != Z_OK) return fail(errors::unsupported(errors::decoder_memory));
            ready_ = true;
        }
        z_.next_out = out_.data();
        z_.avail_out = static_cast<uInt>(out_.size());
        while (z_.avail_out > 0) {
            // avail_in is a uInt, so the input is offered in pieces of at most UINT_MAX bytes. The
            // span is then advanced by what inflate consumed.
            const uInt offered = static_cast<uInt>(std::min<std::size_t>(in_.size(), UINT_MAX));
            z_.next_in = const_cast<Bytef*>(in_.data());
            z_.avail_in = offered;
            const uInt before = z_.avail_out;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            in_ = in_.subspan(offered - z_.avail_in);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc == Z_MEM_ERROR) return fail(errors::unsupported(errors::decoder_memory));
            // Z_BUF_ERROR only means that no progress was possible. The check below turns a call
            // that consumed nothing and produced nothing, as with truncated input, into a
            // corrupt-stream error.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(errors::corrupt_stream("deflate"));
            if (z_.avail_out == before && z_.avail_in == offered) return fail(errors::corrupt_stream("deflate"));
        }
        // The call after the stream ends returns an empty piece, because ended_ is checked first.
        return Bytes(out_.data(), out_.size() - z_.avail_out);
    }

private:
    Bytes in_;
    std::span<unsigned char> out_;
    z_stream z_{};
    bool ready_ = false, ended_ = false;
};

// bzip2, allowing several streams one after another as parallel
// compressors write them.
class Bzip2Decoder final : public Decoder {
public:
    // Unlike the zlib decoder, this writes into the span it is given, which may be the scratch
    // chunk or a whole-entry buffer.
    Bzip2Decoder(Bytes data, std::span<unsigned char> out) : in_(data), out_(out) {}
    ~Bzip2Decoder() override {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
    }

    Result<Bytes> next() override {
        std::size_t produced = 0;
        // Fills the output across stream boundaries. Each new stream gets a freshly zeroed and
        // initialised bz_stream.
        while (produced < out_.size() && !ended_) {
            if (!ready_) {
                bz_ = {};
                if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return fail(errors::unsupported(errors::decoder_memory));
                ready_ = true;
            }
            const unsigned offered = static_cast<unsigned>(std::min<std::size_t>(in_.size(), UINT_MAX));
            bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
            bz_.avail_in = offered;
            bz_.next_out = reinterpret_cast<char*>(out_.data() + produced);
            bz_.avail_out = static_cast<unsigned>(out_.size() - produced);
            const unsigned before = bz_.avail_out;
            const int rc = BZ2_bzDecompress(&bz_);
            in_ = in_.subspan(offered - bz_.avail_in);
            produced += before - bz_.avail_out;
            if (rc == BZ_STREAM_END) {
                BZ2_bzDecompressEnd(&bz_);
                ready_ = false;
                // After a stream ends, decoding goes on only if at least four bytes remain and
                // they start with the bzip2 header. Anything else ends the entry.
                ended_ = !(in_.size() >= 4 && std::memcmp(in_.data(), "BZh", 3) == 0);
            } else if (rc == BZ_MEM_ERROR) {
                return fail(errors::unsupported(errors::decoder_memory));
            } else if (rc != BZ_OK || (bz_.avail_out == before && bz_.avail_in == offered)) {
                return fail(errors::corrupt_stream("bzip2"));
            }
        }
        // produced can fall short of the buffer only when the last stream has ended.
        return Bytes(out_.data(), produced);
    }

private:
    Bytes in_;
    std::span<unsigned char> out_;
    bz_stream bz_{};
    bool ready_ = false, ended_ = false;
};

// LZMA (method 14) and xz (method 95) through liblzma.
class LzmaDecoder final : public Decoder {
public:
    // One of start_xz or start_lzma must succeed before next is called; make_xz and make_lzma do
    // this.
    LzmaDecoder(Bytes data, std::string_view name, std::span<unsigned char> out) : in_(data), name_(name), out_(out) {}
    ~LzmaDecoder() override { lzma_end(&stream_); }

    // The xz decoder is held to max_decoder_memory. A larger need comes back as
    // LZMA_MEMLIMIT_ERROR, which check reports as a memory error.
    Result<void> start_xz() {
        return check(lzma_stream_decoder(&stream_, max_decoder_memory, 0));
    }

    // The ZIP LZMA header: version (2 bytes), properties size (2 bytes, 5),
    // then lc/lp/pb and the dictionary size. The end marker is optional when
    // the size is known, so both forms are accepted.
    Result<void> start_lzma(std::uint64_t uncompressed_size) {
        // The header takes 9 bytes: 2 version bytes, a little-endian properties size that must be
        // 5, and the 5 property bytes.
        if (in_.size() < 9 || in_[2] != 5 || in_[3] != 0) return fail(errors::corrupt_stream(name_));
        unsigned props = in_[4];
        // The properties byte is (pb*5+lp)*9+lc, so 225 and above is invalid. For 93: lc = 93%9 =
        // 3, then 10%5 gives lp = 0 and 10/5 gives pb = 2.
        if (props >= 9 * 5 * 5) return fail(errors::corrupt_stream(name_));
        lzma_options_lzma opt{};
        opt.lc = props % 9;
        props /= 9;
        opt.lp = props % 5;
        opt.pb = props / 5;
        // A little-endian 32-bit dictionary size. The top byte is cast first so that shifting it
        // by 24 cannot overflow an int.
        std::uint64_t dict = in_[5] | in_[6] << 8 | in_[7] << 16 | static_cast<std::uint32_t>(in_[8]) << 24;
        // No match reaches further back than the content is long.
        dict = std::max<std::uint64_t>(4096, std::min(dict, uncompressed_size));
        // The clamp means a header claiming a 1 GiB dictionary for a 1000-byte entry asks for only
        // 4096 bytes. Only a large entry with a large dictionary is refused here.
        if (dict > max_decoder_memory) return fail(errors::unsupported(errors::decoder_memory));
        opt.dict_size = static_cast<std::uint32_t>(dict);
        // Giving the known size lets the decoder stop there. ALLOW_EOPM also accepts a stream that
        // ends with an end marker.
        opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        opt.ext_size_low = static_cast<std::uint32_t>(uncompressed_size);
        opt.ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);
        // The raw decoder must start at the first compressed byte, past the 9-byte header.
        in_ = in_.subspan(9);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        return check(lzma_raw_decoder(&stream_, filters));
    }

    // All remaining input is handed over on every call, which is why LZMA_FINISH can be used
    // throughout.
    Result<Bytes> next() override {
        if (ended_) return Bytes{};
        stream_.next_in = in_.data();
        stream_.avail_in = in_.size();
        stream_.next_out = out_.data();
        stream_.avail_out = out_.size();
        while (stream_.avail_out > 0) {
            const std::size_t in_before = stream_.avail_in, out_before = stream_.avail_out;
            const lzma_ret rc = lzma_code(&stream_, LZMA_FINISH);
            if (rc == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (auto ok = check(rc); !ok) return std::unexpected(std::move(ok.error()));
            // A call that moves neither side means the input ran out before the stream ended.
            if (stream_.avail_in == in_before && stream_.avail_out == out_before) return fail(errors::corrupt_stream(name_));
        }
        // The unread input is kept for the next call, which offers it again.
        in_ = Bytes(stream_.next_in, stream_.avail_in);
        return Bytes(out_.data(), out_.size() - stream_.avail_out);
    }

private:
    // Maps liblzma codes to this file's two error kinds: memory limits are reported as
    // unsupported, and everything else except success is reported as a corrupt stream.
    Result<void> check(lzma_ret rc) {
        switch (rc) {
        case LZMA_OK:
        case LZMA_STREAM_END: return {};
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR: return fail(errors::unsupported(errors::decoder_memory));
        default: return fail(errors::corrupt_stream(name_));
        }
    }

    Bytes in_;
    std::string_view name_;
    std::span<unsigned char> out_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

// zstd frames one after another, without a dictionary; the library's
// default window limit (128 MiB) bounds its memory.
class ZstdDecoder final : public Decoder {
public:
    // ZSTD_createDStream can return null. That failure is reported by the first next call.
    ZstdDecoder(Bytes data, std::span<unsigned char> out) : in_(data), out_(out), stream_(ZSTD_createDStream()) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

    Result<Bytes> next() override {
        if (!stream_) return fail(errors::unsupported(errors::decoder_memory));
        if (ended_) return Bytes{};
        ZSTD_inBuffer in{in_.data(), in_.size(), 0};
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        while (out.pos < out.size) {
            const std::size_t in_before = in.pos, out_before = out.pos;
            const std::size_t rc = ZSTD_decompressStream(stream_, &out, &in);
            if (ZSTD_isError(rc)) {
                if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge || ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation)
                    return fail(errors::unsupported(errors::decoder_memory));
                return fail(errors::corrupt_stream("zstd"));
            }
            // A return of 0 means a frame is complete. The entry ends only if the input is also
            // exhausted, so a following frame keeps being decoded.
            if (rc == 0 && in.pos == in.size) {
                ended_ = true;
                break;
            }
            // No progress on either side means truncated or stuck input.
            if (in.pos == in_before && out.pos == out_before) return fail(errors::corrupt_stream("zstd"));
        }
        // Keeps only the unread input for the next call.
        in_ = in_.subspan(in.pos);
        return Bytes(out_.data(), out.pos);
    }

private:
    Bytes in_;
    std::span<unsigned char> out_;
    ZSTD_DStream* stream_;
    bool ended_ = false;
};

DecoderResult make_stored(const Entry& e, std::span<unsigned char>, Scratch&) {
    // A stored entry's two sizes must match, because its bytes are handed out as they stand.
    if (e.info->compressed_size != e.info->uncompressed_size) return fail(errors::invalid(errors::size_mismatch));
    return make<StoredDecoder>(e.data);
}
// Streamed deflate goes through zlib, while deflate64 always goes through the Inflater.
DecoderResult make_deflate(const Entry& e, std::span<unsigned char>, Scratch& s) { return make<ZlibDecoder>(e.data, s); }
DecoderResult make_deflate64(const Entry& e, std::span<unsigned char>, Scratch& s) {
    return make<InflateDecoder>(e.data, Inflater::Variant::deflate64, s);
}
DecoderResult make_bzip2(const Entry& e, std::span<unsigned char> out, Scratch&) { return make<Bzip2Decoder>(e.data, out); }
// The LZMA header is parsed when the reader is opened, so a bad header fails EntryReader::open
// rather than the first next.
DecoderResult make_lzma(const Entry& e, std::span<unsigned char> out, Scratch&) {
    auto d = std::make_unique<LzmaDecoder>(e.data, "LZMA", out);
    if (auto ok = d->start_lzma(e.info->uncompressed_size); !ok) return std::unexpected(std::move(ok.error()));
    return std::unique_ptr<Decoder>(std::move(d));
}
DecoderResult make_zstd(const Entry& e, std::span<unsigned char> out, Scratch&) { return make<ZstdDecoder>(e.data, out); }
DecoderResult make_xz(const Entry& e, std::span<unsigned char> out, Scratch&) {
    auto d = std::make_unique<LzmaDecoder>(e.data, "xz", out);
    if (auto ok = d->start_xz(); !ok) return std::unexpected(std::move(ok.error()));
    return std::unique_ptr<Decoder>(std::move(d));
}

// Decodes the whole entry in one call, using the scratch's libdeflate decompressor.
Result<void> whole_deflate(const Entry& e, std::span<unsigned char> out, Scratch& s) {
    std::size_t used_in = 0;
    // Without an actual-size out-parameter libdeflate insists on exactly
    // out.size() bytes, so a lying size fails here in either direction.
    const auto rc = libdeflate_deflate_decompress_ex(s.libdeflate(), e.data.data(), e.data.size(), out.data(), out.size(), &used_in, nullptr);
    if (rc == LIBDEFLATE_SUCCESS) return {};
    if (rc == LIBDEFLATE_BAD_DATA) return fail(errors::corrupt_stream("deflate"));
    // Every other libdeflate code, such as output that would not fit, is reported as a size
    // mismatch.
    return fail(errors::invalid(errors::size_mismatch));
}

Result<void> whole_deflate64(const Entry& e, std::span<unsigned char> out, Scratch&) {
    // A fresh Inflater decodes straight into the whole-entry buffer from offset 0.
    Inflater inflater(e.data, Inflater::Variant::deflate64);
    auto pos = inflater.decode(out.data(), 0, out.size());
    // A full buffer may still be followed by the last end-of-block code.
    if (pos && *pos == out.size() && !inflater.done()) pos = inflater.decode(out.data(), *pos, out.size());
    if (!pos) return std::unexpected(std::move(pos.error()));
    // Success needs both an exactly full buffer and a finished stream. Output that is short or
    // still pending fails.
    if (*pos != out.size() || !inflater.done()) return fail(errors::invalid(errors::size_mismatch));
    return {};
}

// The last column follows the rates above as output bytes per compressed byte: 258×8/2 = 1032 for
// deflate and 65538×8/18 ≈ 29128 for deflate64. Stored is 1 and the other methods give 0.
constexpr std::array<MethodInfo, 7> methods = {{
    // 258 bytes per two bits; 65538 bytes per 18 bits.
    {0, "stored", make_stored, nullptr, 1},
    {8, "deflate", make_deflate, whole_deflate, 1032},
    {9, "deflate64", make_deflate64, whole_deflate64, 29128},
    {12, "bzip2", make_bzip2, nullptr, 0},
    {14, "LZMA", make_lzma, nullptr, 0},
    {93, "zstd", make_zstd, nullptr, 0},
    {95, "xz", make_xz, nullptr, 0},
}};

}  // namespace

// A missing libdeflate decompressor is thrown as bad_alloc. decode_ahead in unzip.cpp catches that
// type around decoding.
Scratch::Scratch() : buffer_(history + chunk), libdeflate_(libdeflate_alloc_decompressor()) {
    if (!libdeflate_) throw std::bad_alloc();
}
Scratch::~Scratch() { libdeflate_free_decompressor(libdeflate_); }

std::span<unsigned char> Scratch::whole(std::size_t size) {
    // The buffer only grows, to at least double its size but never past whole_limit. From 1 MiB, a
    // 1.5 MiB request allocates 2 MiB and a 5 MiB request allocates 5 MiB. Earlier contents are
    // lost on growth, and callers keep size within whole_limit.
    if (size > whole_.size()) whole_ = HugePageBuffer(std::min(std::max(size, whole_.size() * 2), whole_limit));
    return {whole_.data(), size};
}

const MethodInfo* find_method(std::uint16_t method) {
    // A linear search over the fixed table. An unknown method gives null.
    auto it = std::find_if(methods.begin(), methods.end(), [&](const MethodInfo& m) { return m.number == method; });
    return it == methods.end() ? nullptr : &*it;
}

Result<EntryReader> EntryReader::open(const Entry& entry, Scratch& scratch) {
    // The default output is the first chunk bytes of the scratch buffer.
    return open(entry, scratch.buffer().first(Scratch::chunk), scratch);
}

Result<EntryReader> EntryReader::open(const Entry& entry, std::span<unsigned char> out, Scratch& scratch) {
    const MethodInfo* method = find_method(entry.info->method);
    // Unknown methods fail here, before any decoder is made.
    if (!method) return fail(errors::unsupported(errors::method_not_supported));
    auto decoder = method->make(entry, out, scratch);
    if (!decoder) return std::unexpected(std::move(decoder.error()));
    EntryReader reader;
    reader.info_ = entry.info;
    reader.decoder_ = std::move(*decoder);
    return reader;
}

Result<Bytes> EntryReader::next() {
    auto piece = decoder_->next();
    // Decoder errors pass through unchanged.
    if (!piece) return piece;
    if (piece->empty()) {
        // Size and CRC-32 are checked only at the end, so a piece returned earlier may still
        // belong to an entry that fails.
        if (size_ != info_->uncompressed_size) return fail(errors::invalid(errors::size_mismatch));
        if (crc_ != info_->crc32) return fail(std::string(errors::invalid_checksum));
        return piece;
    }
    // Written as the remaining count so the sum cannot overflow. With 100 declared and 90 seen, a
    // 20-byte piece fails because it exceeds the 10 left.
    if (piece->size() > info_->uncompressed_size - size_) return fail(errors::invalid(errors::size_mismatch));
    size_ += piece->size();
    crc_ = libdeflate_crc32(crc_, piece->data(), piece->size());
    return piece;
}

// Returns nullopt for anything it cannot finish, so the caller falls back to streaming. A returned
// span points into the archive or into this scratch's whole buffer, and that buffer is reused by
// the next decode on the same scratch.
std::optional<Bytes> decode_in_memory(const Entry& entry, Scratch& scratch) {
    const EntryInfo& info = *entry.info;
    const MethodInfo* method = find_method(info.method);
    // Zero-size entries, unknown methods and entries above whole_limit are left to the streaming
    // path.
    if (!method || info.uncompressed_size == 0 || info.uncompressed_size > Scratch::whole_limit) return std::nullopt;
    if (info.method == 0) {
        if (info.compressed_size != info.uncompressed_size || libdeflate_crc32(0, entry.data.data(), entry.data.size()) != info.crc32)
            return std::nullopt;
        // For a stored entry the archive bytes themselves are returned, with nothing copied.
        return entry.data;
    }
    auto out = scratch.whole(info.uncompressed_size);
    if (method->decode_whole) {
        // The one-shot path checks the CRC-32 here, because no EntryReader is involved.
        if (!method->decode_whole(entry, out, scratch) || libdeflate_crc32(0, out.data(), out.size()) != info.crc32) return std::nullopt;
        return Bytes(out);
    }
    // A stream decoder given the whole output fills it in one piece; the
    // reader's next call sees the stream end and checks size and CRC-32.
    auto reader = EntryReader::open(entry, out, scratch);
    // Open failures, such as a bad LZMA header, also lead to nullopt.
    if (!reader) return std::nullopt;
    for (;;) {
        auto piece = reader->next();
        if (!piece) return std::nullopt;
        // The empty piece arrives only after EntryReader has checked both size and CRC-32.
        if (piece->empty()) return Bytes(out);
    }
}

}  // namespace orvane::zip
