// The reader on its own: every method through the streaming reader, the
// archive features (ZIP64, descriptors, comments, names), and one table of
// damaged archives, each named after its defect, with the error it gives.

#include <gtest/gtest.h>

#include "install/zip/decoders.hpp"
#include "install/zip/zip_archive.hpp"
#include "tests/zip/zip_fixtures.hpp"

namespace orvane::zip {
namespace {

using namespace ziptest;
using zipwrite::Entry;
using zipwrite::Method;
using zipwrite::Options;
using zipwrite::write_zip;

// Every entry's content through the streaming reader, or the first error.
Result<std::vector<std::pair<std::string, std::string>>> read_all(const std::string& zip) {
    // Stops at the first error from opening the archive, looking up an entry, opening its reader
    // or reading any piece.
    auto archive = Archive::open(bytes(zip));
    if (!archive) return std::unexpected(archive.error());
    // One Scratch serves every entry's reader in turn.
    Scratch scratch;
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return std::unexpected(entry.error());
        auto reader = EntryReader::open(*entry, scratch);
        if (!reader) return std::unexpected(reader.error());
        std::string content;
        for (;;) {
            // next() yields pieces until an empty one marks the end of the entry; an empty entry
            // yields that empty piece at once.
            auto piece = reader->next();
            if (!piece) return std::unexpected(piece.error());
            if (piece->empty()) break;
            content.append(reinterpret_cast<const char*>(piece->data()), piece->size());
        }
        // Each name is paired with its content as the reader reports it, after any conversion to
        // UTF-8, which the name tests depend on.
        out.emplace_back(entry->info->name, std::move(content));
    }
    return out;
}

// lzma_end_marker is handed to the writer for every case and defaults to true.
struct MethodCase {
    const char* what;
    Method method;
    bool lzma_end_marker = true;
};
// LZMA appears twice, with and without an end marker, so both ways of ending an LZMA stream are
// read.
const MethodCase method_cases[] = {
    {"stored", Method::stored}, {"deflate", Method::deflate}, {"bzip2", Method::bzip2},
    {"LZMA with end marker", Method::lzma, true}, {"LZMA without end marker", Method::lzma, false},
    {"zstd", Method::zstd}, {"xz", Method::xz},
};

TEST(ZipReader, EveryMethodStreamsTheRightBytes) {
    // Sizes around the 1 MiB piece that decoders fill, and an empty entry.
    const std::vector<std::string> contents = {"", "tiny", mixed_content(1 << 20, 2), mixed_content((1 << 20) * 2 + 12345, 3)};
    // Each method case writes the four contents as entries f0 to f3 of one archive at level 1.
    for (const auto& c : method_cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            Entry e{"f" + std::to_string(i), contents[i], c.method};
            e.lzma_end_marker = c.lzma_end_marker;
            entries.push_back(e);
        }
        // An archive is read back in entry order, so index i of the result matches contents[i].
        auto read = read_all(write_zip(entries, {.level = 1}));
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->size(), contents.size());
        for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_TRUE((*read)[i].second == contents[i]) << "entry " << i;
    }
}

TEST(ZipReader, Deflate64FixtureMadeBy7z) {
    auto read = read_all(read_fixture("deflate64.zip"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].first, "payload.bin");
    EXPECT_TRUE((*read)[0].second == deflate64_payload());
}

TEST(ZipReader, ArchiveLayouts) {
    // A directory entry with no data, a deflated text and a stored random blob, read back under
    // each layout.
    const std::vector<Entry> entries = {{"dir/", ""}, {"dir/a.txt", "alpha", Method::deflate}, {"b.bin", random_bytes(5000), Method::stored}};
    // The reader must not mistake the signature inside the comment for the real end record. The
    // longest comment, 65535 bytes, is the most a 16-bit length allows, so the search for the
    // record must reach that far back from the end.
    const std::vector<std::pair<const char*, Options>> layouts = {
        {"plain", {}},
        {"ZIP64 records", {.zip64 = true}},
        {"data descriptors", {.data_descriptor = true}},
        {"ZIP64 with data descriptors", {.zip64 = true, .data_descriptor = true}},
        {"comment", {.comment = "made for the tests"}},
        {"comment holding an end-record signature", {.comment = std::string("PK\x05\x06", 4) + std::string(30, 'x')}},
        {"longest comment", {.comment = std::string(65535, 'c')}},
    };
    for (const auto& [what, options] : layouts) {
        SCOPED_TRACE(what);
        auto read = read_all(write_zip(entries, options));
        ASSERT_TRUE(read) << read.error();
        ASSERT_EQ(read->size(), 3u);
        EXPECT_EQ((*read)[0].first, "dir/");
        EXPECT_EQ((*read)[1].second, "alpha");
        EXPECT_TRUE((*read)[2].second == entries[2].data);
    }
}

TEST(ZipReader, Names) {
    // Raw bytes 0x80, 0x9B, 0xE1, 0xFF in code page 437: Ç ¢ ß and a no-break space.
    Entry cp437{"caf\x80-\x9b\xe1\xff.txt", "x", Method::stored};
    // Without the UTF-8 flag, the raw name is taken as code page 437 and converted.
    cp437.utf8_name = false;
    // utf8_name is left at its default, so these bytes must come back unchanged.
    Entry utf8{"voix-\xc3\xa9t\xc3\xa9.wav", "x", Method::stored};
    Entry unicode{"raw-name.txt", "x", Method::stored};
    unicode.utf8_name = false;
    // The field carries the CRC-32 of the raw name, which ties it to that name, so its own name
    // replaces the raw one.
    unicode.extra = zipwrite::unicode_path_extra("\xe6\x97\xa5\xe6\x9c\xac/name.txt", zipwrite::crc32_of("raw-name.txt"));

    auto read = read_all(write_zip({cp437, utf8, unicode}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)[0].first, "caf\xc3\x87-\xc2\xa2\xc3\x9f\xc2\xa0.txt");
    EXPECT_EQ((*read)[1].first, "voix-\xc3\xa9t\xc3\xa9.wav");
    EXPECT_EQ((*read)[2].first, "\xe6\x97\xa5\xe6\x9c\xac/name.txt");
}

TEST(ZipReader, FullCodePage437Table) {
    std::string raw;
    // Every byte from 0x80 to 0xFF, the range where code page 437 and ASCII differ.
    for (int c = 0x80; c <= 0xFF; ++c) raw.push_back(static_cast<char>(c));
    Entry e{raw, "", Method::stored};
    e.utf8_name = false;
    auto read = read_all(write_zip({e}));
    ASSERT_TRUE(read) << read.error();
    // Spot checks across the table: first, box drawing, Greek, last.
    const std::string& name = (*read)[0].first;
    EXPECT_TRUE(name.starts_with("\xc3\x87\xc3\xbc"));          // Ç ü
    EXPECT_NE(name.find("\xe2\x95\xac"), std::string::npos);    // ╬ (0xCE)
    EXPECT_NE(name.find("\xce\xb1\xc3\x9f\xce\x93"), std::string::npos);  // α ß Γ (0xE0-0xE2)
    EXPECT_TRUE(name.ends_with("\xe2\x96\xa0\xc2\xa0"));        // ■ and no-break space
}

// Archives whose defect is named, each with the error it must give. The
// error comes either from opening or from reading the first entry that is
// affected; entries before it are fine.
struct Defect {
    const char* what;
    // Built on demand, so each archive is made inside the trace for its own defect.
    std::function<std::string()> make;
    // Compared as a whole string, prefix included.
    std::string error;
};

// The prefix every invalid-archive error carries; unsupported features use their own prefix
// instead.
std::string invalid(std::string_view reason) { return "invalid Zip archive: " + std::string(reason); }

// A one-entry archive written with the given options.
std::string one(Entry e, Options o = {}) { return write_zip({std::move(e)}, o); }

TEST(ZipReader, DamagedArchives) {
    // 3 MiB of content, so the 1000- and 2000-byte prefixes of its compressed forms below end well
    // inside the stream.
    const std::string big = mixed_content(3 << 20, 8);
    // The patched offsets are standard ZIP fields. In the local header: CRC at 14, sizes at 18 and
    // 22, name at 30. In a central record: sizes at 20 and 24, name length at 28. In the end
    // record: disk number at 4, entry counts at 8 and 10, directory offset at 16. The ZIP64
    // locator sits 20 bytes before the end record, with its record offset at 8 and its disk count
    // at 16. The size cases patch the local and central copies alike, so they still agree and the
    // mismatch appears only while decoding.
    const std::vector<Defect> defects = {
        {"not a zip at all", [] { return std::string("just some text, no archive here"); },
         invalid("Could not find the end of central directory record")},
        {"empty buffer", [] { return std::string(); }, invalid("Could not find the end of central directory record")},
        {"end record cut short", [] { auto z = write_zip({}); z.pop_back(); return z; },
         invalid("Could not find the end of central directory record")},
        {"central directory offset beyond the end",
         [] { auto z = one({"a", "x"}); put32(z, end_record(z) + 16, 0x7FFFFFFF); return z; },
         invalid("Central directory lies outside the archive")},
        {"more entries announced than recorded",
         [] { auto z = one({"a", "x"}); put16(z, end_record(z) + 8, 2); put16(z, end_record(z) + 10, 2); return z; },
         invalid("Central directory does not hold the announced number of entries")},
        {"central header signature broken",
         [] { auto z = one({"a", "x"}); put32(z, central_directory(z), 0x12345678); return z; },
         invalid("Invalid central directory file header")},
        {"central name runs past the directory",
         [] { auto z = one({"a", "x"}); put16(z, central_directory(z) + 28, 500); return z; },
         invalid("Invalid central directory file header")},
        {"ZIP64 size marker without a ZIP64 field",
         [] { auto z = one({"a", "x"}); put32(z, central_directory(z) + 24, 0xFFFFFFFF); return z; },
         invalid("Invalid ZIP64 extra field")},
        {"ZIP64 locator pointing at nothing",
         [] { auto z = one({"a", "x"}, {.zip64 = true}); put32(z, end_record(z) - 20 + 8, 3); return z; },
         invalid("Invalid ZIP64 end of central directory locator")},
        {"multi-disk end record",
         [] { auto z = one({"a", "x"}); put16(z, end_record(z) + 4, 1); return z; },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"multi-disk ZIP64 locator",
         [] { auto z = one({"a", "x"}, {.zip64 = true}); put32(z, end_record(z) - 20 + 16, 3); return z; },
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"two records sharing one local header",
         [] {
             // Two entries whose central records are then made to share one local header.
             auto z = write_zip({{"a", "same bytes"}, {"b", "other"}});
             // Offset 42 of a central record holds its local header's offset; 0 points the second
             // record at the first entry's header.
             put32(z, central_record(z, 1) + 42, 0);
             return z;
         },
         invalid("Entries overlap each other or the central directory")},
        {"compressed size reaching into the next entry",
         [] {
             // Stored, so each entry's compressed size equals its content size.
             auto z = write_zip({{"a", "first", Method::stored}, {"b", "second", Method::stored}});
             // Offset 20 is the first record's compressed size. 20 bytes from the start of "first"
             // run past its 5 bytes into the next entry's local header.
             put32(z, central_record(z, 0) + 20, 20);
             return z;
         },
         invalid("Entries overlap each other or the central directory")},
        {"Unicode path field whose CRC does not match the name",
         [] { Entry e{"a.txt", "x"}; e.extra = zipwrite::unicode_path_extra("b.txt", 1234); return one(e); },
         invalid("Unicode path extra field does not match the entry name")},
        {"UTF-8 flag on a name that is not UTF-8", [] { return one({"bad\xff.txt", "x"}); }, invalid("Entry name is not valid UTF-8")},
        {"local header signature broken", [] { auto z = one({"a", "x"}); put32(z, 0, 0); return z; }, invalid("Invalid local file header")},
        {"local name differs from the central one",
         [] { auto z = one({"a", "x"}); z[30] = 'b'; return z; },
         invalid("Local file header does not match the central directory")},
        {"local CRC differs from the central one",
         [] { auto z = one({"a", "x"}); put32(z, 14, 99); return z; },
         invalid("Local file header does not match the central directory")},
        {"traditional encryption flag", [] { Entry e{"a", "x"}; e.extra_flags = 1; return one(e); },
         "unsupported Zip archive: Password required to decrypt file"},
        {"AES method 99", [] { Entry e{"a", "x"}; e.method_number = 99; return one(e); },
         "unsupported Zip archive: Password required to decrypt file"},
        {"implode method 6", [] { Entry e{"a", "x"}; e.method_number = 6; return one(e); },
         "unsupported Zip archive: Compression method not supported"},
        {"CRC-32 that does not match", [] { Entry e{"a", "content", Method::deflate}; e.crc = 1; return one(e); }, "Invalid checksum"},
        {"declared size smaller than the content",
         [] { auto z = one({"a", mixed_content(5000), Method::zstd}); put32(z, 22, 4000); put32(z, central_directory(z) + 24, 4000); return z; },
         invalid("Entry data does not match its declared size")},
        {"declared size larger than the content",
         [] { auto z = one({"a", "short", Method::bzip2}); put32(z, 22, 6); put32(z, central_directory(z) + 24, 6); return z; },
         invalid("Entry data does not match its declared size")},
        {"stored sizes that disagree",
         [] { auto z = one({"a", "abc", Method::stored}); put32(z, 22, 2); put32(z, central_directory(z) + 24, 2); return z; },
         invalid("Entry data does not match its declared size")},
        {"corrupt deflate data",
         [] { Entry e{"a", "x", Method::deflate}; e.compressed = std::string("\xff\xff\xff", 3); return one(e); },
         invalid("Corrupt deflate data")},
        {"truncated deflate data",
         [&] { Entry e{"a", big, Method::deflate}; e.compressed = zipwrite::compress(Method::deflate, big).substr(0, 1000); return one(e); },
         invalid("Corrupt deflate data")},
        {"corrupt bzip2 data",
         [] { Entry e{"a", "x", Method::bzip2}; e.compressed = "BZh9garbage-garbage"; return one(e); }, invalid("Corrupt bzip2 data")},
        {"LZMA header with a wrong properties size",
         [] { Entry e{"a", "x", Method::lzma}; e.compressed = std::string("\x09\x14\x04\x00\x5d\x00\x00\x01\x00", 9) + "zz"; return one(e); },
         invalid("Corrupt LZMA data")},
        {"truncated LZMA data",
         [&] { Entry e{"a", big, Method::lzma}; e.compressed = zipwrite::compress(Method::lzma, big).substr(0, 2000); return one(e); },
         invalid("Corrupt LZMA data")},
        {"corrupt zstd data", [] { Entry e{"a", "x", Method::zstd}; e.compressed = "not a frame"; return one(e); }, invalid("Corrupt zstd data")},
        {"corrupt xz data", [] { Entry e{"a", "x", Method::xz}; e.compressed = "\xfd" "7zXZ-broken"; return one(e); }, invalid("Corrupt xz data")},
        {"deflate64 fixture cut short",
         [] {
             // Both copies of the compressed size become 20000, local at 18 and central at 20, so
             // the headers still agree and the error comes from the deflate64 decoder.
             auto z = read_fixture("deflate64.zip");
             put32(z, 18, 20000);
             put32(z, central_directory(z) + 20, 20000);
             return z;
         },
         invalid("Corrupt deflate64 data")},
    };
    // Each damaged archive is read like a good one; the error may come from opening or from any
    // entry.
    for (const auto& d : defects) {
        SCOPED_TRACE(d.what);
        auto read = read_all(d.make());
        // ASSERT returns from the whole test, so a defect that reads without error ends the table
        // at that row.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), d.error);
    }
}

}  // namespace
}  // namespace orvane::zip
