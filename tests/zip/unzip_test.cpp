// unzip_bytes_to_dir on real folders: what lands where, with which
// permissions, and what stays when an entry fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "install/unzip.hpp"
#include "install/zip/core_share.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/zip/zip_fixtures.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace ziptest;
using testing::read_file;
using testing::TempDir;
using zipwrite::Entry;
using zipwrite::Method;
using zipwrite::write_zip;

// Copies the archive text into a byte vector and extracts it with the default call, so each test
// can build its archive as a plain string.
Result<void> unzip(const std::string& zip, const fs::path& target) { return unzip_bytes_to_dir(vec(zip), target); }

// Returns only the permission bits, including set-id and sticky; the 07777 mask drops the
// file-type bits, so a regular file created as 0666 under umask 022 reads back as 0644.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Every file and folder below `root`, as relative paths ("a/", "a/b.txt").
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    // An absent root gives an empty set, which lets tests assert that a failed or empty extraction
    // created nothing at all.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

// Each test gets a fresh temporary folder, and target points inside it without being created, so
// tests can check whether extraction made it. The umask is pinned to 022 and restored afterwards,
// so expected modes such as 0755 and 0644 do not depend on the caller's umask.
class Unzip : public ::testing::Test {
protected:
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }
    TempDir dir;
    fs::path target = dir / "product";

private:
    mode_t old_umask_ = 0;
};

TEST_F(Unzip, EveryMethodLandsAsTheRightFile) {
    // Sizes that take each road to the file: decoded in the scratch buffer,
    // into the mapped file, or streamed.
    const std::vector<std::string> contents = {"", "small", mixed_content(700000, 1), mixed_content((3 << 20) + 17, 2)};
    // Each method writes to its own folder named after its enum value, so a failure under one
    // method cannot hide behind files written by another.
    for (Method m : {Method::stored, Method::deflate, Method::bzip2, Method::lzma, Method::zstd, Method::xz}) {
        SCOPED_TRACE(static_cast<int>(m));
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < contents.size(); ++i) entries.push_back({"m/f" + std::to_string(i), contents[i], m});
        const fs::path out = dir / ("method" + std::to_string(static_cast<int>(m)));
        auto result = unzip(write_zip(entries, {.level = 1}), out);
        ASSERT_TRUE(result) << result.error();
        for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_TRUE(read_file(out / "m" / ("f" + std::to_string(i))) == contents[i]) << i;
    }
    // Deflate64 is checked against a committed fixture whose expected contents deflate64_payload
    // rebuilds.
    auto result = unzip(read_fixture("deflate64.zip"), dir / "d64");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(read_file(dir / "d64" / "payload.bin") == deflate64_payload());
}

TEST_F(Unzip, Zip64AndUnicodeNames) {
    // The name is stored without the UTF-8 flag, so the extractor must read its bytes as code page
    // 437 and create the folder and file under the UTF-8 names checked below.
    Entry cp437{"Pr\x82sets/caf\x82.txt", "cp437", Method::deflate};
    cp437.utf8_name = false;
    Entry unicode{"raw", "unicode", Method::stored};
    // The header name is "raw" and the Unicode path extra carries the CRC-32 of that name, so the
    // extractor is expected to take the extra's name instead, and no file called raw may appear.
    unicode.extra = zipwrite::unicode_path_extra("Kl\xc3\xa4nge/\xe9\x9f\xb3.wav", zipwrite::crc32_of("raw"));
    auto result = unzip(write_zip({cp437, unicode}, {.zip64 = true}), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(target / "Pr\xc3\xa9sets" / "caf\xc3\xa9.txt"), "cp437");
    EXPECT_EQ(read_file(target / "Kl\xc3\xa4nge" / "\xe9\x9f\xb3.wav"), "unicode");
    // Four paths: the two folders implied by the names and the two files.
    EXPECT_EQ(tree(target).size(), 4u);
}

TEST_F(Unzip, FoldersComeFromFilePathsAndExistingOnesAreFine) {
    // The folder x already exists and is also named by an explicit folder entry, and this must not
    // make the call fail.
    fs::create_directories(target / "x");
    auto result = unzip(write_zip({{"a/b/c.txt", "deep"}, {"x/", ""}, {"x/y/", ""}}), target);
    ASSERT_TRUE(result) << result.error();
    // The folders a/ and a/b/ appear only as parents of a/b/c.txt, while x/ and x/y/ come from
    // folder entries.
    EXPECT_EQ(tree(target), (std::set<std::string>{"a/", "a/b/", "a/b/c.txt", "x/", "x/y/"}));
    EXPECT_EQ(read_file(target / "a/b/c.txt"), "deep");
    // Folders get 0777 less the umask, whatever the archive says.
    EXPECT_EQ(mode_of(target / "a/b"), 0755u);
}

TEST_F(Unzip, ExistingFileIsReplacedWithoutTrailingBytes) {
    // Both existing files are longer than what replaces them: 10000 bytes become 3 and 3 MiB
    // become 2 MiB, so any stale tail would show in the comparison.
    testing::write_file(target / "preset.txt", std::string(10000, 'o'));
    testing::write_file(target / "big.bin", std::string(3 << 20, 'o'));
    const std::string big = mixed_content(2 << 20, 5);
    auto result = unzip(write_zip({{"preset.txt", "new", Method::stored}, {"big.bin", big, Method::deflate}}), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(target / "preset.txt"), "new");
    EXPECT_TRUE(read_file(target / "big.bin") == big);
}

TEST_F(Unzip, ModesAndLinksFromTheArchiveAreIgnored) {
    // The archive asks for an executable file, a symlink and a 0700 folder; the expected results
    // are umask defaults (0644 and 0755) and a plain file holding the link's target text.
    auto result = unzip(write_zip({{"run.sh", "#!/bin/sh\n", Method::deflate, 0100755},
                                   {"link", "../../etc/passwd", Method::stored, 0120777},
                                   {"open/", "", Method::stored, 040700}}),
                        target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(mode_of(target / "run.sh"), 0644u);
    EXPECT_FALSE(fs::is_symlink(target / "link"));
    EXPECT_EQ(read_file(target / "link"), "../../etc/passwd");
    EXPECT_EQ(mode_of(target / "open"), 0755u);
}

TEST_F(Unzip, EmptyArchiveWritesNothing) {
    // An archive with no entries still succeeds, and the target folder is not even created.
    auto result = unzip(write_zip({}), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Unzip, DotDotInsideTheTreeIsFollowed) {
    // The name a/../b.txt lands at the top with no a/ folder left behind, and "." segments and
    // doubled slashes are dropped.
    auto result = unzip(write_zip({{"a/../b.txt", "b"}, {"./c/./d.txt", "d"}, {"e//f.txt", "f"}}), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree(target), (std::set<std::string>{"b.txt", "c/", "c/d.txt", "e/", "e/f.txt"}));
}

// Each archive holds a good entry, then the faulty one, then another good
// one: the first stays written, the call ends with the error, the last is
// never looked at.
TEST_F(Unzip, FirstErrorEndsTheCall) {
    struct Case {
        const char* what;
        Entry faulty;
        std::string error;     // the whole text, or its start when ends with "…"
        std::set<std::string> tree;
    };
    // Bit 0 of the general-purpose flags marks the entry as encrypted.
    Entry encrypted{"secret.txt", "x"};
    encrypted.extra_flags = 1;
    // Method 99 is the number the ZIP AES extension uses, and the expected error treats it like
    // any other password-protected entry.
    Entry aes{"secret.txt", "x"};
    aes.method_number = 99;
    // Method 6 is implode, which the extractor reports as unsupported.
    Entry implode{"old.txt", "x"};
    implode.method_number = 6;
    const std::set<std::string> only_first = {"first.txt"};
    const std::vector<Case> cases = {
        {"absolute name", {"/etc/evil", "x"}, "Refused to extract \"/etc/evil\": the name is an absolute path", only_first},
        {"climbing name", {"a/../../evil", "x"}, "Refused to extract \"a/../../evil\": the name leaves the target folder", only_first},
        {"climbing folder", {"../up/", ""}, "Refused to extract \"../up/\": the name leaves the target folder", only_first},
        {"NUL in the name", {std::string("a\0b", 3), "x"}, "Refused to extract \"a\\0b\": the name contains a NUL character", only_first},
        {"encrypted", encrypted, "unsupported Zip archive: Password required to decrypt file", only_first},
        {"AES", aes, "unsupported Zip archive: Password required to decrypt file", only_first},
        {"method 6", implode, "unsupported Zip archive: Compression method not supported", only_first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case extracts into its own folder named after the case, so trees from different
        // cases never mix.
        const fs::path out = dir / c.what;
        auto result = unzip(write_zip({{"first.txt", "1"}, c.faulty, {"last.txt", "3"}}), out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(tree(out), c.tree);
    }
    // Output folders sit directly in dir, so "a/../../evil" resolved from dir/"climbing name"
    // would have landed at dir/evil; its absence shows the name was refused before any write.
    EXPECT_FALSE(fs::exists(dir / "evil"));
}

// With cores to spare, entries are decoded side by side but written in
// archive order: a fault in the middle leaves exactly what a plain loop
// would, however the threads were scheduled.
TEST_F(Unzip, EntriesDecodedSideBySideAreWrittenInOrder) {
    // Four cores let several entries decode at once. Entries of about 1 MiB under four methods
    // take different times to decode, so decoding can finish out of archive order.
    zip::CoreShare cores(4);
    std::vector<Entry> entries;
    const Method methods[] = {Method::deflate, Method::stored, Method::zstd, Method::bzip2};
    for (int i = 0; i < 12; ++i)
        entries.push_back({"kit/" + std::to_string(i) + ".wav", mixed_content((1 << 20) + i, 40 + i), methods[i % 4]});
    auto result = unzip_bytes_to_dir(bytes(write_zip(entries, {.level = 1})), target, cores);
    ASSERT_TRUE(result) << result.error();
    for (const auto& e : entries) EXPECT_TRUE(read_file(target / e.name) == e.data) << e.name;

    struct Fault {
        const char* what;
        std::function<void(Entry&)> apply;
        std::string error;
        std::optional<std::string> left;  // the faulty entry's file afterwards, if any
    };
    const std::string content = mixed_content(1 << 20, 99);
    const std::string stream = zipwrite::compress(Method::deflate, content);
    const std::vector<Fault> faults = {
        {"bad checksum", [](Entry& e) { e.crc = zipwrite::crc32_of(e.data) ^ 1; }, "Invalid checksum", content},
        {"refused name", [](Entry& e) { e.name = "../evil"; }, "Refused to extract \"../evil\": the name leaves the target folder", std::nullopt},
        {"corrupt data", [&](Entry& e) { e.compressed = stream.substr(0, stream.size() / 2); },
         "invalid Zip archive: Corrupt deflate data", std::nullopt},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::vector<Entry> faulty = entries;
        // Entry 6 is rebuilt as plain deflate of one known 1 MiB content, so each fault applies to
        // a known stream.
        faulty[6] = {"kit/6.wav", content, Method::deflate};
        fault.apply(faulty[6]);
        const std::string zip = write_zip(faulty, {.level = 1});
        // Four rounds per fault give the scheduler several chances to finish later entries first;
        // every round must still leave entries 0 to 5 complete and 7 to 11 absent.
        for (int round = 0; round < 4; ++round) {
            const fs::path out = dir / (std::string(fault.what) + std::to_string(round));
            auto failed = unzip_bytes_to_dir(bytes(zip), out, cores);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), fault.error);
            for (int i = 0; i < 6; ++i) EXPECT_TRUE(read_file(out / entries[i].name) == entries[i].data) << i;
            for (int i = 7; i < 12; ++i) EXPECT_FALSE(fs::exists(out / entries[i].name)) << i;
            // A checksum fault keeps the full decoded file, a refused name leaves nothing to
            // compare, and corrupt data leaves a prefix, which the next line checks.
            if (fault.left) EXPECT_TRUE(read_file(out / "kit/6.wav") == *fault.left);
            if (std::string(fault.what) == "corrupt data") EXPECT_TRUE(content.starts_with(read_file(out / "kit/6.wav")));
        }
    }
}

TEST(CoreShare, WaitersComeBeforeBorrowers) {
    zip::CoreShare cores(1);
    // The only core is held, so a helper cannot borrow it.
    cores.acquire();
    EXPECT_FALSE(cores.try_borrow());
    std::atomic<bool> second = false;
    std::thread waiter([&] {
        cores.acquire();
        second = true;
        cores.release();
    });
    while (!cores.contended()) std::this_thread::yield();
    cores.release();
    // The freed core goes to the waiting extraction, not to a helper.
    if (cores.try_borrow()) {
        EXPECT_TRUE(second);
        cores.release();
    }
    waiter.join();
    EXPECT_TRUE(second);
    // With the waiter gone, the core is free again for borrowing.
    EXPECT_TRUE(cores.try_borrow());
    cores.release();
}

TEST_F(Unzip, BadChecksumLeavesTheDecodedBytes) {
    // Every road to the file: stored, decoded in memory, decoded into the
    // mapped file (beyond 16 MiB), streamed.
    const std::string big = mixed_content((17 << 20) + 99, 6);
    for (auto [m, content] : std::vector<std::pair<Method, std::string>>{
             {Method::stored, "stored"}, {Method::deflate, "small deflate"}, {Method::deflate, big}, {Method::bzip2, big.substr(0, 3 << 20)}}) {
        SCOPED_TRACE(static_cast<int>(m));
        Entry e{"f.bin", content, m};
        // Flipping the lowest bit makes the stored CRC wrong while the data still decodes fully,
        // so the file holds every decoded byte and the following entry is never written.
        e.crc = zipwrite::crc32_of(content) ^ 1;
        const fs::path out = dir / ("crc" + std::to_string(content.size()) + "-" + std::to_string(static_cast<int>(m)));
        auto result = unzip(write_zip({e, {"after.txt", "x"}}), out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Invalid checksum");
        EXPECT_TRUE(read_file(out / "f.bin") == content);
        EXPECT_FALSE(fs::exists(out / "after.txt"));
    }
}

TEST_F(Unzip, CorruptDataLeavesWhatWasDecodedBeforeIt) {
    // A deflate entry too large to decode in memory whose data stops
    // halfway: the one-shot decoding into the mapped file fails, and the file ends up holding what streaming decoded
    // before the fault, never garbage or the declared size.
    const std::string content = mixed_content(17 << 20, 7);
    Entry e{"f.bin", content, Method::deflate};
    const std::string stream = zipwrite::compress(Method::deflate, content);
    // Keeping only the first half of the compressed stream makes decoding fail partway through.
    e.compressed = stream.substr(0, stream.size() / 2);
    auto result = unzip(write_zip({e}), target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid Zip archive: Corrupt deflate data");
    const std::string written = read_file(target / "f.bin");
    // The bounds show that more than a quarter of the 17 MiB was decoded and kept, yet the file
    // was not left at its declared size.
    EXPECT_GT(written.size(), content.size() / 4);
    EXPECT_LT(written.size(), content.size());
    EXPECT_TRUE(content.starts_with(written));
}

TEST_F(Unzip, LyingSizesEndInErrors) {
    // A bomb in miniature: 8 MiB of zeros declared as 1 KiB, and a small
    // entry declared as 1 GiB.
    const std::string zeros(8 << 20, '\0');
    for (Method m : {Method::deflate, Method::zstd, Method::xz, Method::bzip2}) {
        SCOPED_TRACE(static_cast<int>(m));
        std::string small = write_zip({{"bomb", zeros, m}});
        // Offset 22 of the first local header and offset 24 of its central record are the
        // uncompressed-size fields; both say 1024 while the data inflates to 8,388,608 bytes.
        put32(small, 22, 1024);
        put32(small, central_directory(small) + 24, 1024);
        EXPECT_EQ(unzip(small, dir / "small").error(), "invalid Zip archive: Entry data does not match its declared size");

        std::string large = write_zip({{"bomb", "tiny", m}});
        put32(large, 22, 1u << 30);
        put32(large, central_directory(large) + 24, 1u << 30);
        EXPECT_EQ(unzip(large, dir / "large").error(), "invalid Zip archive: Entry data does not match its declared size");
        // The real data "tiny" is 4 bytes, so the file must not have been sized to the declared 1
        // GiB before decoding.
        EXPECT_LE(fs::file_size(dir / "large" / "bomb"), 4u);
    }
}

TEST_F(Unzip, FileInTheWayOfAFolderIsASystemError) {
    // A regular file named a sits where the archive needs a folder. The system's error text is
    // passed through: ENOTDIR for a path beneath it and EEXIST for the folder entry.
    testing::write_file(target / "a", "a file");
    EXPECT_EQ(unzip(write_zip({{"a/b.txt", "x"}}), target).error(), "Not a directory (os error 20)");
    EXPECT_EQ(unzip(write_zip({{"a/", ""}}), target).error(), "File exists (os error 17)");
}

TEST_F(Unzip, NotAZip) {
    // Parsing fails before any write, so the target folder is not created.
    auto result = unzip("PK but not really an archive", target);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("invalid Zip archive: ")) << result.error();
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Unzip, PartsAtOnceIntoOneFolder) {
    // As the downloader does: several archives sharing folders, extracted
    // at the same time into the same target.
    std::vector<std::string> parts;
    for (int p = 0; p < 4; ++p) {
        std::vector<Entry> entries;
        for (int i = 0; i < 20; ++i)
            entries.push_back({"Samples/Kit " + std::to_string(i % 3) + "/part" + std::to_string(p) + "-" + std::to_string(i) + ".wav",
                               mixed_content(50000 + i, p * 100 + i)});
        parts.push_back(write_zip(entries));
    }
    std::vector<Result<void>> results(parts.size());
    std::vector<std::thread> threads;
    // Each thread writes only its own results slot, so no lock is needed, and all threads are
    // joined before the results are read.
    for (std::size_t p = 0; p < parts.size(); ++p) threads.emplace_back([&, p] { results[p] = unzip(parts[p], target); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    // Four parts of 20 entries make 80 files, spread over the folders Kit 0 to Kit 2 by i % 3.
    EXPECT_EQ(tree(target).size(), 4u + 80u);  // Samples/, three kits, the files
    // For part2-7, p is 2 and i is 7: i % 3 puts it in Kit 1, its size is 50000 + 7 and its seed
    // is 2 × 100 + 7 = 207.
    EXPECT_TRUE(read_file(target / "Samples/Kit 1/part2-7.wav") == mixed_content(50007, 207));
}

}  // namespace
}  // namespace orvane
