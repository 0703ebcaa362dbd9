// Three ways to the file, fastest first:
//  - entries of up to 16 MiB are decoded in one go into one reused buffer
//    (stored ones are written from the archive buffer as they are);
//  - larger ones of the methods that can decode a whole entry at once
//    (deflate through libdeflate, deflate64 through our inflater) go
//    straight into the mapped output file, sized to the declared size
//    beforehand;
//  - everything else, and any entry whose one-shot decoding failed, is
//    streamed through the scratch buffer, which also leaves a corrupt
//    entry's file holding exactly the bytes decoded before the fault.
// Memory beyond the archive stays at the scratch buffers (at most 18 MiB,
// in whole huge pages) and the decoders' own state whatever the entry's
// size, for each decoding thread (one per core at most, see CoreShare).

#include "install/zip/write_entry.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <libdeflate.h>

#include "install/zip/zip_errors.hpp"

namespace orvane::zip {

Result<void> write_bytes(int fd, Bytes bytes) {
    // Large writes, but not whole entries at once: the kernel faults the
    // source in chunk by chunk, and a mapped file faults in far faster so.
    constexpr std::size_t write_chunk = std::size_t{1} << 20;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), write_chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

Result<void> check_crc(const EntryInfo& info, Bytes content) {
    if (libdeflate_crc32(0, content.data(), content.size()) != info.crc32) return fail(std::string(errors::invalid_checksum));
    return {};
}

enum class Outcome { written, failed_decoding, cannot_map };

// Sizes the file to the declared size, maps it and decodes into the map.
// Only a decoding failure or a file system that cannot size or map the file
// sends the caller to the streaming path.
Result<Outcome> decode_into_mapping(const Entry& entry, const MethodInfo& method, int fd, Scratch& scratch) {
    const std::uint64_t size = entry.info->uncompressed_size;
    if (size > SIZE_MAX || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) return Outcome::cannot_map;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return Outcome::cannot_map;
    std::span<unsigned char> out(static_cast<unsigned char*>(map), size);
    ::madvise(map, size, MADV_SEQUENTIAL);
    Result<Outcome> result = Outcome::written;
    if (!method.decode_whole(entry, out, scratch)) {
        result = Outcome::failed_decoding;
    } else if (auto crc = check_crc(*entry.info, out); !crc) {
        result = std::unexpected(std::move(crc.error()));
    }
    ::munmap(map, size);
    return result;
}

Result<void> stream(const Entry& entry, int fd, Scratch& scratch) {
    auto reader = EntryReader::open(entry, scratch);
    if (!reader) return std::unexpected(std::move(reader.error()));
    for (;;) {
        auto piece = reader->next();
        if (!piece) return std::unexpected(std::move(piece.error()));
        if (piece->empty()) return {};
        if (auto written = write_bytes(fd, *piece); !written) return written;
    }
}

Result<void> start_over(int fd) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

Result<void> write_entry(const Entry& entry, int fd, Scratch& scratch) {
    const EntryInfo& info = *entry.info;
    const MethodInfo* method = find_method(info.method);
    if (!method) return fail(errors::unsupported(errors::method_not_supported));

    if (auto content = decode_in_memory(entry, scratch)) return write_bytes(fd, *content);
    if (method->decode_whole && info.uncompressed_size > Scratch::whole_limit &&
        info.uncompressed_size / method->max_ratio <= info.compressed_size) {
        auto outcome = decode_into_mapping(entry, *method, fd, scratch);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (*outcome == Outcome::written) return {};
        if (auto again = start_over(fd); !again) return again;
    }
    return stream(entry, fd, scratch);
}

}  // namespace orvane::zip
