/*
 * Parses a ZIP archive held entirely in memory. Archive::open() calls find_end() to locate the end
 * record (or its ZIP64 form) behind an optional comment. It then walks the central directory,
 * filling one EntryInfo per record with sizes, offsets and flags, overriding saturated fields from
 * the ZIP64 extra field and decoding the name. Finally it rejects archives whose entries' byte
 * ranges overlap. Archive::entry() later checks one entry's local header against its central
 * record and returns its compressed bytes. Names and data stay spans and offsets into the
 * archive's bytes, which must outlive the Archive.
 */
#include "install/zip/zip_archive.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <libdeflate.h>

#include "install/zip/cp437.hpp"
#include "install/zip/decoders.hpp"
#include "install/zip/zip_errors.hpp"

namespace orvane::zip {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t end_size = 22, zip64_end_size = 56, zip64_locator_size = 20;
constexpr std::size_t central_size = 46, local_size = 30;
// max32 and max16 are the values by which a central record says the real value is in the ZIP64
// extra field.
constexpr std::uint32_t max32 = 0xFFFFFFFF;
constexpr std::uint16_t max16 = 0xFFFF;
// The method number of AES-encrypted entries, refused like other encrypted ones.
constexpr std::uint16_t aes_method = 99;
constexpr std::uint16_t zip64_extra_id = 0x0001, unicode_path_id = 0x7075;

// Little-endian reads; callers check the bounds first.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each wider read is built from two narrower ones, low half first.
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Whether [offset, offset + length) lies inside a buffer of `size` bytes.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) { return offset <= size && length <= size - offset; }

// The data of the first extra-field record with this id, if any. A record
// that runs past the field's end ends the walk: some writers pad the field.
std::optional<Bytes> find_extra(Bytes extra, std::uint16_t id) {
    std::size_t pos = 0;
    // A record needs 4 bytes of id and length; fewer trailing bytes end the walk.
    while (extra.size() - pos >= 4) {
        std::uint16_t record_id = u16(&extra[pos]);
        std::size_t length = u16(&extra[pos + 2]);
        pos += 4;
        if (length > extra.size() - pos) break;
        if (record_id == id) return extra.subspan(pos, length);
        pos += length;
    }
    return std::nullopt;
}

struct EndRecord {
    std::uint64_t count = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
};

// The end record is the last 22 bytes unless a comment of up to 64 KiB
// follows it: search backwards for a signature whose comment fits.
Result<EndRecord> find_end(Bytes b) {
    if (b.size() < end_size) return fail(errors::invalid(errors::no_end_record));
    // The comment length is 16 bits, so the record starts at most 65535 bytes before the last 22.
    const std::size_t lowest = b.size() - end_size > max16 ? b.size() - end_size - max16 : 0;
    // Starts one past the last possible position and pre-decrements, scanning backwards so that
    // the last plausible signature wins.
    std::size_t pos = b.size() - end_size + 1;
    bool found = false;
    while (pos-- > lowest) {
        // The comment length must fit in the bytes after the record.
        if (u32(&b[pos]) == end_signature && u16(&b[pos + 20]) <= b.size() - pos - end_size) {
            found = true;
            break;
        }
    }
    if (!found) return fail(errors::invalid(errors::no_end_record));

    const unsigned char* e = &b[pos];
    const std::uint16_t disk = u16(e + 4), directory_disk = u16(e + 6);
    // Entries on this disk are at +8, the total at +10, then the directory's size and offset.
    EndRecord end{u16(e + 10), u32(e + 12), u32(e + 16)};

    // A ZIP64 locator sits right before the end record.
    if (pos >= zip64_locator_size && u32(&b[pos - zip64_locator_size]) == zip64_locator_signature) {
        const unsigned char* l = &b[pos - zip64_locator_size];
        // The disk holding the ZIP64 end record (+4) must be 0, and there may be at most one disk
        // in total (+16).
        if (u32(l + 4) != 0 || u32(l + 16) > 1) return fail(errors::unsupported(errors::multi_disk));
        const std::uint64_t at = u64(l + 8);
        // The ZIP64 end record must lie wholly before the locator.
        if (!fits(at, zip64_end_size, pos - zip64_locator_size) || u32(&b[at]) != zip64_end_signature)
            return fail(errors::invalid(errors::bad_zip64_locator));
        const unsigned char* z = &b[at];
        // The stored size excludes the signature and the size field itself, so it must be at least
        // 44.
        if (u64(z + 4) < zip64_end_size - 12) return fail(errors::invalid(errors::bad_zip64_end));
        if (u32(z + 16) != 0 || u32(z + 20) != 0) return fail(errors::unsupported(errors::multi_disk));
        // Entries on this disk must equal the total.
        if (u64(z + 24) != u64(z + 32)) return fail(errors::unsupported(errors::multi_disk));
        end = {u64(z + 32), u64(z + 40), u64(z + 48)};
        // The directory must end before the ZIP64 end record.
        if (!fits(end.directory_offset, end.directory_size, at)) return fail(errors::invalid(errors::directory_outside));
        return end;
    }
    // Classic form: both disk numbers are zero, and the count on this disk equals the total.
    if (disk != 0 || directory_disk != 0 || u16(e + 8) != u16(e + 10)) return fail(errors::unsupported(errors::multi_disk));
    // The directory must end before the end record.
    if (!fits(end.directory_offset, end.directory_size, pos)) return fail(errors::invalid(errors::directory_outside));
    return end;
}

// Fills in the values that the central record marks as kept in the ZIP64
// extra field, in the order the application note gives.
Result<void> apply_zip64(EntryInfo& info, bool usize64, bool csize64, bool offset64, bool disk64, Bytes extra) {
    if (!usize64 && !csize64 && !offset64 && !disk64) return {};
    auto field = find_extra(extra, zip64_extra_id);
    if (!field) return fail(errors::invalid(errors::bad_zip64_extra));
    // Only the flagged fields are present, 8 bytes each and 4 for the disk. With the uncompressed
    // size and the offset flagged, 16 bytes are needed and the offset is read second.
    std::size_t need = (usize64 + csize64 + offset64) * 8 + disk64 * 4;
    if (field->size() < need) return fail(errors::invalid(errors::bad_zip64_extra));
    const unsigned char* p = field->data();
    if (usize64) { info.uncompressed_size = u64(p); p += 8; }
    if (csize64) { info.compressed_size = u64(p); p += 8; }
    if (offset64) { info.local_offset = u64(p); p += 8; }
    if (disk64 && u32(p) != 0) return fail(errors::unsupported(errors::multi_disk));
    return {};
}

Result<std::string> decode_name(std::string_view raw, std::uint16_t flags, Bytes extra) {
    // The Unicode path record (0x7075), version 1, wins over the header name. Its CRC-32 must
    // match the raw header name.
    if (auto field = find_extra(extra, unicode_path_id); field && !field->empty() && (*field)[0] == 1) {
        // One version byte and four CRC bytes come before the name.
        if (field->size() < 5) return fail(errors::invalid(errors::bad_unicode_path));
        if (u32(field->data() + 1) != libdeflate_crc32(0, raw.data(), raw.size()))
            return fail(errors::invalid(errors::unicode_path_crc));
        std::string_view name(reinterpret_cast<const char*>(field->data() + 5), field->size() - 5);
        if (!is_valid_utf8(name)) return fail(errors::invalid(errors::bad_unicode_path));
        return std::string(name);
    }
    // The UTF-8 flag has the raw name used as it is; otherwise it is read as CP437.
    if (flags & flag::utf8) {
        if (!is_valid_utf8(raw)) return fail(errors::invalid(errors::bad_utf8_name));
        return std::string(raw);
    }
    return cp437_to_utf8(raw);
}

// The bytes an entry occupies from its local header to the end of its data,
// when its local header can be read; a header that cannot is reported when
// the entry is asked for.
struct Span {
    std::uint64_t begin, end;
};
std::optional<Span> occupied(Bytes b, const EntryInfo& info) {
    if (!fits(info.local_offset, local_size, b.size()) || u32(&b[info.local_offset]) != local_signature) return std::nullopt;
    const unsigned char* l = &b[info.local_offset];
    // local_offset lies inside the buffer and both lengths are 16 bits, so this sum cannot wrap.
    std::uint64_t end = info.local_offset + local_size + u16(l + 26) + u16(l + 28);
    // Adding the compressed size saturates instead of wrapping, so a huge size still shows up as
    // an overlap.
    end = info.compressed_size > UINT64_MAX - end ? UINT64_MAX : end + info.compressed_size;
    return Span{info.local_offset, end};
}

}  // namespace

Result<Archive> Archive::open(Bytes b) {
    auto end = find_end(b);
    if (!end) return std::unexpected(std::move(end.error()));

    Archive archive;
    archive.bytes_ = b;
    archive.directory_offset_ = end->directory_offset;
    // Every record takes at least 46 bytes, which bounds what a lying count can reserve.
    if (end->count > end->directory_size / central_size) return fail(errors::invalid(errors::entry_count_mismatch));
    archive.entries_.reserve(end->count);

    std::uint64_t pos = end->directory_offset;
    // find_end() checked that this range fits the buffer, so the sum cannot wrap.
    const std::uint64_t directory_end = end->directory_offset + end->directory_size;
    for (std::uint64_t i = 0; i < end->count; ++i) {
        if (!fits(pos, central_size, directory_end) || u32(&b[pos]) != central_signature)
            return fail(errors::invalid(errors::bad_central_header));
        const unsigned char* c = &b[pos];
        const std::size_t name_size = u16(c + 28), extra_size = u16(c + 30), comment_size = u16(c + 32);
        // The name, the extra field and the comment must also end inside the directory.
        if (!fits(pos + central_size, name_size + extra_size + comment_size, directory_end))
            return fail(errors::invalid(errors::bad_central_header));

        EntryInfo info;
        info.flags = u16(c + 8);
        info.method = u16(c + 10);
        info.crc32 = u32(c + 16);
        info.compressed_size = u32(c + 20);
        info.uncompressed_size = u32(c + 24);
        info.local_offset = u32(c + 42);
        info.raw_name_offset = pos + central_size;
        info.raw_name_size = name_size;
        const Bytes extra = b.subspan(pos + central_size + name_size, extra_size);
        // Each saturated 32-bit field (or the 16-bit disk-start field at +34) asks apply_zip64 for
        // the 64-bit value.
        auto zip64 = apply_zip64(info, u32(c + 24) == max32, u32(c + 20) == max32, u32(c + 42) == max32, u16(c + 34) == max16, extra);
        if (!zip64) return std::unexpected(std::move(zip64.error()));
        // The disk start must be 0, or the sentinel whose ZIP64 value apply_zip64 checked.
        if (u16(c + 34) != 0 && u16(c + 34) != max16) return fail(errors::unsupported(errors::multi_disk));

        std::string_view raw(reinterpret_cast<const char*>(&b[info.raw_name_offset]), name_size);
        auto name = decode_name(raw, info.flags, extra);
        if (!name) return std::unexpected(std::move(name.error()));
        info.name = std::move(*name);

        archive.entries_.push_back(std::move(info));
        // Moves past the fixed part and the three variable fields to the next record.
        pos += central_size + name_size + extra_size + comment_size;
    }

    // Entries that share bytes are how small archives unpack to terabytes;
    // no writer produces them.
    std::vector<Span> spans;
    spans.reserve(archive.entries_.size());
    // Entries whose local header cannot be read take no part; entry() reports them.
    for (const auto& info : archive.entries_)
        if (auto s = occupied(b, info)) spans.push_back(*s);
    std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.begin < y.begin; });
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Each entry must end where the next begins or before, and the last one before the
        // directory. Two entries sharing a local header always fail, since each span covers at
        // least 30 bytes.
        const std::uint64_t limit = i + 1 < spans.size() ? spans[i + 1].begin : end->directory_offset;
        if (spans[i].end > limit) return fail(errors::invalid(errors::overlapping_entries));
    }
    return archive;
}

Result<Entry> Archive::entry(std::size_t index) const {
    const EntryInfo& info = entries_[index];
    // Encryption is refused before the method or the headers are looked at.
    if ((info.flags & (flag::encrypted | flag::strong_encryption)) || info.method == aes_method)
        return fail(errors::unsupported(errors::password_required));
    if (!find_method(info.method)) return fail(errors::unsupported(errors::method_not_supported));

    const Bytes b = bytes_;
    if (!fits(info.local_offset, local_size, b.size()) || u32(&b[info.local_offset]) != local_signature)
        return fail(errors::invalid(errors::bad_local_header));
    const unsigned char* l = &b[info.local_offset];
    const std::size_t name_size = u16(l + 26), extra_size = u16(l + 28);
    const std::uint64_t data_begin = info.local_offset + local_size + name_size + extra_size;
    // Offset plus 30 plus two 16-bit lengths cannot wrap; the data must start inside the buffer.
    if (data_begin > b.size()) return fail(errors::invalid(errors::bad_local_header));

    // The local header must describe the same entry as the central one.
    const bool same_name = name_size == info.raw_name_size &&
                           std::memcmp(l + local_size, &b[info.raw_name_offset], name_size) == 0;
    if (!same_name || u16(l + 8) != info.method) return fail(errors::invalid(errors::local_header_mismatch));
    // With a data descriptor flagged in either header, the local CRC and sizes may be zero, so
    // they are compared only otherwise.
    if (!((info.flags | u16(l + 6)) & flag::data_descriptor)) {
        std::uint64_t csize = u32(l + 18), usize = u32(l + 22);
        if (csize == max32 || usize == max32) {
            // A local ZIP64 field gives the uncompressed size, then the compressed one. Without 16
            // bytes, the saturated values stay and fail the comparison below unless the central
            // values match them.
            auto field = find_extra(b.subspan(info.local_offset + local_size + name_size, extra_size), zip64_extra_id);
            if (field && field->size() >= 16) {
                if (usize == max32) usize = u64(field->data());
                if (csize == max32) csize = u64(field->data() + 8);
            }
        }
        if (u32(l + 14) != info.crc32 || csize != info.compressed_size || usize != info.uncompressed_size)
            return fail(errors::invalid(errors::local_header_mismatch));
    }

    // The data must end before the central directory starts.
    if (!fits(data_begin, info.compressed_size, directory_offset_)) return fail(errors::invalid(errors::data_outside));
    // The Entry points at this Archive's EntryInfo and into its bytes, so it is only valid while
    // both live.
    return Entry{&info, b.subspan(data_begin, info.compressed_size)};
}

}  // namespace orvane::zip
