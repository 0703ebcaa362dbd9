// The settings file: its two written forms, all-or-nothing reading, lookups
// by member name, the fixed failure messages and the start-up cases.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "installer_context/installer_context.hpp"
#include "installer_context/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The compact default; its 22-byte length is asserted below, so a stray space or newline in the
// written file fails the test.
const std::string kDefault = R"({"product_library":{}})";

// A complete record as it stands in a file, with its members in any order.
std::string record(const std::string& key, const std::string& extra = "") {
    // Puts tag first, out of the written member order, to show that reading does not depend on
    // order; extra is spliced in before the closing brace, so it must start with a comma.
    return R"({"tag":"sdk","install_path":"/p/)" + key + R"(","product_name":"N )" + key + R"(","product_key":")" +
           key + R"(","image_path":"","size":"1.00 MB","specs":"s","description":"d","release_date":"2024")" + extra +
           "}";
}

// Uses EXPECT because gtest's ASSERT macros need a void function; a failed open reports the
// store's own message.
RuntimeSetting open_store(const TempDir& dir) {
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()));
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
}

// Sorted, so config.json comes before config.json.unreadable-… and tests can index the pair.
std::vector<std::string> folder_entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fills every field from the key, so each call adds a distinct complete record with the tag
// plugin.
Result<void> save(RuntimeSetting& store, const std::string& key, const std::string& path = "/opt/p") {
    return store.save_new_product(path, "Name " + key, key, "/app/tmp/" + key + ".jpg", "plugin", "2.00 GB", "specs",
                                  "desc", "2023-05-01");
}

TEST(SettingsFile, FirstStartWritesExactlyTheDefaultText) {
    TempDir dir;
    auto store = open_store(dir);
    EXPECT_TRUE(store.product_library().empty());
    EXPECT_EQ(read_file(dir / "config.json"), kDefault);
    // 22 is the byte count of the default object with no spaces and no trailing newline.
    EXPECT_EQ(kDefault.size(), 22u);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});

    // A second start-up reads the default back and leaves it unchanged.
    auto again = open_store(dir);
    EXPECT_TRUE(again.product_library().empty());
    EXPECT_EQ(read_file(dir / "config.json"), kDefault);
}

// Everything here reads as the empty library, and neither start-up nor
// load_config writes the file.
TEST(SettingsFile, ContentWithoutACompleteLibraryReadsAsEmptyAndIsNotRewritten) {
    // Each text either lacks a product_library object or holds a record that is incomplete or not
    // all strings; the library then reads as empty instead of keeping the good records.
    const std::string cases[] = {
        "{}",
        "[]",
        "null",
        " \n{\"other\": 1}\n ",
        R"({"product_library":[]})",
        R"({"product_library":{"a":"text"}})",
        // One record lacking tag empties the library even though "b" is complete.
        R"({"product_library":{"b":)" + record("b") +
            R"(,"a":{"install_path":"/p","product_name":"n","product_key":"a","image_path":"","size":"1","specs":"","description":"","release_date":""}}})",
        // A number where a string belongs.
        R"({"product_library":{"b":)" + record("b") +
            R"(,"a":{"install_path":"/p","product_name":"n","product_key":"a","image_path":"","tag":"sdk","size":12,"specs":"","description":"","release_date":""}}})",
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(content);
        TempDir dir;
        write_file(dir / "config.json", content);
        auto store = open_store(dir);
        EXPECT_TRUE(store.product_library().empty());
        // For these contents load_config returns an empty store, not an error.
        auto loaded = store.load_config();
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_TRUE(loaded->product_library().empty());
        EXPECT_EQ(read_file(dir / "config.json"), content);
    }
}

// The extra member inside a and the top-level version member do not stop the read.
TEST(SettingsFile, ExtraMembersAreReadPastAndDroppedByTheNextChange) {
    TempDir dir;
    write_file(dir / "config.json",
               R"({"product_library":{"a":)" + record("a", R"(,"extra":{"deep":[1,2]})") + R"(,"b":)" + record("b") +
                   R"(},"version":3})");
    auto store = open_store(dir);
    ASSERT_EQ(store.product_library().size(), 2u);
    EXPECT_EQ(store.product_library().at("a").install_path, "/p/a");
    EXPECT_EQ(store.product_library().at("a").tag, "sdk");

    // A change of an unknown key keeps every record but rewrites the file.
    ASSERT_TRUE(store.save_new_install_path("nobody", "/x"));
    // The rewrite is made from the parsed records only, so unknown members vanish even though no
    // record changed.
    const std::string text = read_file(dir / "config.json");
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("version"), std::string::npos);
    EXPECT_EQ(store.product_library().size(), 2u);
    EXPECT_EQ(store.product_library().at("b").install_path, "/p/b");
}

TEST(SettingsFile, ChangeWritesTheIndentedFormByteForByte) {
    TempDir dir;
    auto store = open_store(dir);
    // The inputs cover quotes, non-ASCII text, a backslash, a slash and control characters, to pin
    // down the escaping.
    ASSERT_TRUE(store.save_new_product("/opt/Orvane/Kit \"One\"", "Kit \"One\" é 漢", "KEY-1", "/app/tmp/c.jpg", "sdk",
                                       "1.50 MB", "a\\b/c", "line1\nline2\ttab\x01\b\f\r\x7f", "2024-01-02"));
    const std::string expected = R"({
  "product_library": {
    "KEY-1": {
      "install_path": "/opt/Orvane/Kit \"One\"",
      "product_name": "Kit \"One\" é 漢",
      "product_key": "KEY-1",
      "image_path": "/app/tmp/c.jpg",
      "tag": "sdk",
      "size": "1.50 MB",
      "specs": "a\\b/c",
      "description": "line1\nline2\ttab\u0001\b\f\r)" "\x7f" R"(",
      "release_date": "2024-01-02"
    }
  }
})";
    EXPECT_EQ(read_file(dir / "config.json"), expected);
    // Memory keeps the raw bytes; escaping exists only on disk.
    EXPECT_EQ(store.product_library().at("KEY-1").description, "line1\nline2\ttab\x01\b\f\r\x7f");
}

TEST(SettingsFile, IndentedFormMatchesTheJsonWritersLayoutForManyRecords) {
    TempDir dir;
    auto store = open_store(dir);
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(save(store, key));
    const std::string text = read_file(dir / "config.json");
    // Member order within records is fixed; record order is not, so compare
    // against the writer's own rendering of what was read.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2, ' ', false), text);
    EXPECT_NE(text.back(), '\n');

    ASSERT_TRUE(store.delete_product("a"));
    ASSERT_TRUE(store.delete_product("b"));
    ASSERT_TRUE(store.delete_product("c"));
    // An emptied library is written in the indented form, not as the compact default.
    EXPECT_EQ(read_file(dir / "config.json"), "{\n  \"product_library\": {}\n}");
}

TEST(SettingsFile, CompactJsonOfTheLibrary) {
    // Records are compact with no spaces, in the same member order as the file; ü stays raw and
    // the newline is escaped.
    EXPECT_EQ(library_to_compact_json({}), "{}");
    // Fields in order: install_path, product_name, product_key, image_path, tag, size, specs,
    // description, release_date.
    ProductLibrary library{{"k/1", {"/a/b", "N \"q\"", "k/1", "", "sdk", "1.00 MB", "ü", "x\ny", "2024"}}};
    EXPECT_EQ(library_to_compact_json(library),
              R"({"k/1":{"install_path":"/a/b","product_name":"N \"q\"","product_key":"k/1","image_path":"","tag":"sdk","size":"1.00 MB","specs":"ü","description":"x\ny","release_date":"2024"}})");
}

TEST(SettingsFile, SavingAKnownKeyReplacesTheWholeRecord) {
    TempDir dir;
    auto store = open_store(dir);
    ASSERT_TRUE(save(store, "k", "/old"));
    // Every field is replaced, empty ones included; nothing is merged from the old record.
    ASSERT_TRUE(store.save_new_product("/new", "Other", "k", "", "booster", "3.00 MB", "", "", ""));
    ASSERT_EQ(store.product_library().size(), 1u);
    EXPECT_EQ(store.product_library().at("k"),
              (InstalledProduct{"/new", "Other", "k", "", "booster", "3.00 MB", "", "", ""}));
}

TEST(SettingsFile, LookupsUseTheMemberNameNotTheStoredProductKey) {
    TempDir dir;
    std::string alias = record("real");
    // The member name alias differs from the product_key real stored inside the record.
    write_file(dir / "config.json", R"({"product_library":{"alias":)" + alias + "}}");
    auto store = open_store(dir);

    // Looking up real finds no member; the call still succeeds and leaves alias as it was.
    ASSERT_TRUE(store.save_new_install_path("real", "/moved"));
    EXPECT_EQ(store.product_library().at("alias").install_path, "/p/real");
    ASSERT_TRUE(store.save_new_install_path("alias", "/moved"));
    EXPECT_EQ(store.product_library().at("alias").install_path, "/moved");
    // Only install_path changes; the other fields keep their file values.
    EXPECT_EQ(store.product_library().at("alias").size, "1.00 MB");

    // Deleting an absent key succeeds and removes nothing.
    ASSERT_TRUE(store.delete_product("real"));
    EXPECT_EQ(store.product_library().size(), 1u);
    ASSERT_TRUE(store.delete_product("alias"));
    EXPECT_TRUE(store.product_library().empty());
}

TEST(SettingsFile, AChangeStartsFromTheFileAndTakesUpHandEdits) {
    TempDir dir;
    auto store = open_store(dir);
    ASSERT_TRUE(save(store, "mine"));
    // The file is replaced behind the store's back.
    write_file(dir / "config.json", R"({"product_library":{"hand":)" + record("hand") + "}}");
    EXPECT_TRUE(store.product_library().contains("mine"));  // memory does not see the edit yet

    // The next save re-reads the file before adding, so mine is lost while hand and next are kept.
    ASSERT_TRUE(save(store, "next"));
    EXPECT_FALSE(store.product_library().contains("mine"));
    EXPECT_TRUE(store.product_library().contains("hand"));
    EXPECT_TRUE(store.product_library().contains("next"));
}

TEST(SettingsFile, PathsThatAreNotUtf8AreStoredWithReplacementCharacters) {
    struct Case {
        std::string bytes, text;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // A valid but cut-off prefix becomes one U+FFFD, while each byte that cannot start or continue
    // a valid sequence gets its own.
    const Case cases[] = {
        {"/plain/é/漢/😀", "/plain/é/漢/😀"},
        {"/a/\xFF/b", "/a/" + r + "/b"},
        {"\xE2\x82", r},                    // a truncated sequence is one subpart
        {"\xE2\x82x", r + "x"},
        {"\xF0\x80\x80", r + r + r},        // overlong lead: each byte stands alone
        {"\xED\xA0\x80", r + r + r},        // a surrogate
        {"\xC0\xAF", r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xF0\x9F\x98", r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    }

    TempDir dir;
    auto store = open_store(dir);
    // Invalid bytes in paths are replaced before storing, so the written file stays valid JSON.
    ASSERT_TRUE(store.save_new_product("/opt/\xFF" "dir", "n", "k", "/img/\xE2\x82.jpg", "sdk", "", "", "", ""));
    EXPECT_EQ(store.product_library().at("k").install_path, "/opt/" + r + "dir");
    EXPECT_EQ(store.product_library().at("k").image_path, "/img/" + r + ".jpg");
    EXPECT_TRUE(nlohmann::json::accept(read_file(dir / "config.json")));
}

TEST(SettingsFile, FailuresCarryTheFixedMessages) {
    TempDir dir;
    auto store = open_store(dir);
    ASSERT_TRUE(save(store, "kept"));
    // With the file gone, every operation fails at opening it, none recreates it, and memory keeps
    // its last state.
    fs::remove(dir / "config.json");
    EXPECT_EQ(save(store, "k").error(), "Failed to open config file");
    EXPECT_EQ(store.save_new_install_path("kept", "/x").error(), "Failed to open config file");
    EXPECT_EQ(store.delete_product("kept").error(), "Failed to open config file");
    EXPECT_EQ(store.load_config().error(), "Failed to open config file");
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    EXPECT_TRUE(store.product_library().contains("kept"));

    // Only whitespace may follow the one JSON value.
    for (const char* text : {"not json", "{\"product_library\":{}} x", "{\"product_library\":{}}{}", ""}) {
        write_file(dir / "config.json", text);
        EXPECT_EQ(store.load_config().error(), "Failed to parse JSON from file") << text;
    }
    // Whitespace before and after the single value is accepted.
    write_file(dir / "config.json", "\n {\"product_library\":{}} \n\t");
    EXPECT_TRUE(store.load_config());

    // A failing app-dir function passes its message through unchanged.
    AppDirFn broken = []() -> Result<fs::path> { return fail("Failed to get executable path"); };
    EXPECT_EQ(RuntimeSetting::new_(broken).error(), "Failed to get executable path");
    // The plain constructor does not report the failure; it shows up on the first change.
    EXPECT_EQ(RuntimeSetting(broken).delete_product("k").error(), "Failed to get executable path");
    // A missing folder is not created, so writing the default fails.
    EXPECT_EQ(RuntimeSetting::new_(fixed_app_dir(dir / "no" / "such")).error(), "Failed to create config file!");
}

TEST(SettingsStartUp, AFileThatIsNotJsonStartsEmptyAndIsLeftForTheNextChange) {
    TempDir dir;
    write_file(dir / "config.json", "{\"product_library\": {\"a\": ");
    ::testing::internal::CaptureStderr();
    // Stderr is captured to check that the parse message is printed while start-up still succeeds.
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(store->product_library().empty());
    EXPECT_NE(said.find("Failed to parse JSON from file"), std::string::npos) << said;
    // The broken text stays untouched until a change is made.
    EXPECT_EQ(read_file(dir / "config.json"), "{\"product_library\": {\"a\": ");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});
}

TEST(SettingsStartUp, AFileThatCannotBeOpenedEndsStartUpWithTheReason) {
    TempDir dir;
    // A folder named config.json makes the open fail; the message carries the system's error text
    // and number.
    fs::create_directory(dir / "config.json");
    EXPECT_EQ(RuntimeSetting::new_(fixed_app_dir(dir.path())).error(),
              "Failed to open config file: Is a directory (os error 21)");

    TempDir other;
    write_file(other / "config.json", kDefault);
    FileCalls refusing;
    // Refusing every open with EACCES shows the same message format for a permission error.
    refusing.open = [](const char*, int, mode_t) {
        errno = EACCES;
        return -1;
    };
    EXPECT_EQ(RuntimeSetting::new_(fixed_app_dir(other.path()), refusing).error(),
              "Failed to open config file: Permission denied (os error 13)");
}

// A change that finds a library it cannot read keeps the old bytes beside
// config.json before replacing it; an empty or foreign file holds no
// library and is simply replaced.
TEST(SettingsKeepAside, UnreadableLibraryIsKeptBesideTheFileBeforeAChange) {
    struct Case {
        std::string content;
        bool kept;
    };
    // Text that is not JSON, or that has a product_library member that does not hold complete
    // records, is kept aside; text with no product_library member is simply replaced.
    const Case cases[] = {
        {"not json at all", true},
        {"{\"product_library\": {\"a\": ", true},
        {R"({"product_library":{"a":{"tag":"sdk"},"b":)" + record("b") + "}}", true},
        {R"({"product_library":"old"})", true},
        {"{}", false},
        {"[]", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        write_file(dir / "config.json", c.content);
        ::testing::internal::CaptureStderr();
        auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()));
        ASSERT_TRUE(store);
        // The save succeeds in every case; only whether a copy is left differs.
        ASSERT_TRUE(save(*store, "new"));
        ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(store->product_library().size(), 1u);
        auto names = folder_entries(dir);
        if (!c.kept) {
            EXPECT_EQ(names, std::vector<std::string>{"config.json"});
            continue;
        }
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0], "config.json");
        // The copy's name starts with config.json.unreadable-, so it sorts after config.json and
        // is names[1].
        EXPECT_TRUE(names[1].starts_with("config.json.unreadable-")) << names[1];
        EXPECT_EQ(read_file(dir / names[1]), c.content);

        // Once readable again, later changes keep nothing more aside.
        ASSERT_TRUE(save(*store, "later"));
        // Still two entries: the earlier copy stays and no new one is added.
        EXPECT_EQ(folder_entries(dir).size(), 2u);
    }
}

TEST(SettingsKeepAside, WhenTheOldFileCannotBeKeptTheChangeFailsAndReplacesNothing) {
    TempDir dir;
    write_file(dir / "config.json", "garbage");
    FileCalls calls;
    // Only opens of the keep-aside copy fail, with ENOSPC, so start-up and the read of the file go
    // through.
    calls.open = [](const char* path, int flags, mode_t mode) {
        if (std::string_view(path).find(".unreadable-") != std::string_view::npos) {
            errno = ENOSPC;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    ::testing::internal::CaptureStderr();
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()), calls);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store);
    // The save stops before writing: the message, the unchanged garbage and the lone entry all
    // show that nothing was replaced.
    EXPECT_EQ(save(*store, "k").error(), "Failed to open config file for writing");
    EXPECT_EQ(read_file(dir / "config.json"), "garbage");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});
}

// Four threads make eight saves each, all with distinct keys. Each save re-reads the file, so two
// interleaved saves could drop a record; the count of 32 checks that none was lost.
TEST(InstallerContextLock, ChangesFromManyThreadsAllLand) {
    TempDir dir;
    InstallerContext context(open_store(dir));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                auto key = std::to_string(t) + "-" + std::to_string(i);
                auto saved = context.with_library([&](RuntimeSetting& s) { return save(s, key); });
                EXPECT_TRUE(saved) << saved.error();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // with_library also passes back the callback's result, here the record count.
    auto count = context.with_library([](RuntimeSetting& s) -> Result<size_t> { return s.product_library().size(); });
    EXPECT_EQ(*count, 32u);
    // A fresh store reading the file finds the same 32 records.
    EXPECT_EQ(open_store(dir).product_library().size(), 32u);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace orvane
