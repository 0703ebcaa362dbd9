// Opens the input as an archive and reads every entry's content through the
// streaming reader, checks included.

#include <cstddef>
#include <cstdint>

#include "install/zip/decoders.hpp"
#include "install/zip/zip_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::zip;
    auto archive = Archive::open(Bytes(data, size));
    if (!archive) return 0;
    static Scratch scratch;
    // Legitimately huge outputs (a few bytes of zstd can declare and hold
    // gigabytes) only slow the search down; stop reading past this much.
    constexpr std::uint64_t budget = 64 << 20;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) continue;
        auto reader = EntryReader::open(*entry, scratch);
        if (!reader) continue;
        for (;;) {
            auto piece = reader->next();
            if (!piece || piece->empty()) break;
            total += piece->size();
            if (total > budget) return 0;
        }
    }
    return 0;
}
