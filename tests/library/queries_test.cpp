// The library queries and relocation: get_library, validate_path,
// read_image_file, open_folder, change_install_path, and the poisoned lock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/library_commands.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Records each folder it is asked to open and ignores URLs, so open_folder can be checked without
// launching anything.
struct RecordingLauncher : Launcher {
    std::vector<std::string> folders;
    void open_folder(const std::string& path) override { folders.push_back(path); }
    void open_url(const std::string&) override {}
};

// The settings file lives directly in the test folder, which is why later tests edit
// dir/config.json by hand.
InstallerContext context_in(const TempDir& dir) {
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()));
    EXPECT_TRUE(store) << store.error();
    return InstallerContext(std::move(*store));
}

// Goes through with_library, so a failure here is a failure under the lock, and once the lock is
// poisoned this call reports it like the library commands do.
Result<void> add(InstallerContext& context, const std::string& key, const std::string& path) {
    return context.with_library([&](RuntimeSetting& s) {
        return s.save_new_product(path, "Name " + key, key, "/covers/" + key + ".jpg", "sdk", "4.20 MB", "", "", "2024");
    });
}

TEST(GetLibrary, ServesTheInMemoryLibraryAsCompactJson) {
    TempDir dir;
    auto context = context_in(dir);
    EXPECT_EQ(get_library(context), "{}");

    ASSERT_TRUE(add(context, "a", "/old/a"));
    ASSERT_TRUE(add(context, "b", "/old/b"));
    // Relocation accepts a target that does not exist; validate_path below confirms that
    // /nowhere/new is not a folder.
    ASSERT_TRUE(change_install_path(context, {"a", "/nowhere/new"}));
    auto text = get_library(context);
    ASSERT_TRUE(text) << text.error();
    // Reparsing with ordered_json and dumping it compactly must give back the same text, which
    // shows there is no whitespace and the members keep their record order.
    EXPECT_EQ(nlohmann::ordered_json::parse(*text).dump(), *text);  // compact, members in record order
    auto library = nlohmann::json::parse(*text);
    EXPECT_EQ(library["a"]["install_path"], "/nowhere/new");
    EXPECT_EQ(library["a"]["size"], "4.20 MB");
    EXPECT_EQ(library["a"]["image_path"], "/covers/a.jpg");
    EXPECT_EQ(library["b"]["install_path"], "/old/b");
    EXPECT_FALSE(validate_path("/nowhere/new"));

    // Memory, not the file, is served: a hand edit shows after the next change.
    write_file(dir / "config.json", "{}");
    // config.json now holds `{}`, yet the earlier text is still returned.
    EXPECT_EQ(get_library(context), *text);
}

TEST(ChangeInstallPath, AnUnknownKeyChangesNoRecordButRewritesTheFile) {
    TempDir dir;
    auto context = context_in(dir);
    ASSERT_TRUE(add(context, "a", "/a"));
    // The file is rewritten compactly, so the two-space indented start checked below can only come
    // from the call under test rewriting it.
    write_file(dir / "config.json", nlohmann::json::parse(read_file(dir / "config.json")).dump());
    const auto before = get_library(context);
    ASSERT_TRUE(change_install_path(context, {"missing", "/x"}));
    EXPECT_EQ(get_library(context), before);
    EXPECT_TRUE(read_file(dir / "config.json").starts_with("{\n  \"product_library\": {\n"));
}

TEST(ValidatePath, TrueOnlyForFoldersLinksFollowed) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Case {
        std::string path;
        bool expected;
    };
    // A trailing slash and a link to a folder count as folders. A file, a link to a file, a
    // dangling link, a path through a file, an empty path and a path with an embedded NUL do not.
    const Case cases[] = {
        {(dir / "folder").string(), true},
        {(dir / "folder/").string(), true},
        {(dir / "link-to-folder").string(), true},
        {(dir / "file").string(), false},
        {(dir / "link-to-file").string(), false},
        {(dir / "dangling").string(), false},
        {(dir / "missing").string(), false},
        {(dir / "file/below").string(), false},
        {"", false},
        {(dir / "folder").string() + std::string("\0/x", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_path(c.path), c.expected) << c.path;
}

TEST(ReadImageFile, WholeFileAsPaddedBase64) {
    TempDir dir;
    struct Case {
        std::string bytes, base64;
    };
    // Each 3 bytes become 4 characters, and 1 or 2 leftover bytes are padded with `==` or `=`. The
    // last case's bytes produce `+` and `/`, the characters of the standard alphabet.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00\xBF", 4), "+/8Avw=="},
    };
    for (const auto& c : cases) {
        write_file(dir / "image", c.bytes);
        EXPECT_EQ(read_image_file((dir / "image").string()), c.base64) << c.base64;
    }
    // Larger than one read, with no line breaks in the text.
    write_file(dir / "big", std::string(200000, '\x7f'));
    auto big = read_image_file((dir / "big").string());
    ASSERT_TRUE(big);
    // 200000 bytes are 66666 full groups of three plus 2 leftover bytes, which make one more
    // padded group: 66667 × 4 = 266668 characters.
    EXPECT_EQ(big->size(), 266668u);
    EXPECT_EQ(big->find('\n'), std::string::npos);
}

TEST(ReadImageFile, FailuresAreTheSystemsText) {
    TempDir dir;
    write_file(dir / "file", "x");
    // Each failure is the system's error text followed by `(os error N)`, with N the error number.
    EXPECT_EQ(read_image_file(dir.path().string()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_image_file((dir / "missing.jpg").string()).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_image_file((dir / "file/below").string()).error(), "Not a directory (os error 20)");
    EXPECT_EQ(read_image_file("").error(), "No such file or directory (os error 2)");
}

TEST(OpenFolder, HandsThePathToTheLauncherEvenWhenMissing) {
    RecordingLauncher launcher;
    // The path reaches the launcher unchanged, with no check that the folder exists.
    open_folder("/no/such/folder", launcher);
    EXPECT_EQ(launcher.folders, std::vector<std::string>{"/no/such/folder"});
}

TEST(LibraryLock, AFailureUnderTheLockMakesEveryLaterUseFail) {
    TempDir dir;
    auto context = context_in(dir);
    ASSERT_TRUE(add(context, "a", "/a"));
    // With config.json gone, the change cannot open the file, and that failure under the lock
    // poisons it.
    fs::remove(dir / "config.json");
    EXPECT_EQ(change_install_path(context, {"a", "/b"}).error(), "Failed to open config file");
    EXPECT_TRUE(context.poisoned());

    // Even with the file back, the lock stays poisoned.
    write_file(dir / "config.json", R"({"product_library":{}})");
    fs::create_directory(dir / "folder");
    // Every entry point that takes the lock now fails the same way, whether it reads or writes.
    EXPECT_EQ(get_library(context).error(), "Failed to acquire lock!");
    EXPECT_EQ(change_install_path(context, {"a", "/b"}).error(), "Failed to acquire lock!");
    EXPECT_EQ(delete_installation(context, {(dir / "folder").string(), "a", false}).error(), "Failed to acquire lock!");
    EXPECT_EQ(add(context, "c", "/c").error(), "Failed to acquire lock!");
    // None of the refused calls wrote the file, so the hand-written contents are still there.
    EXPECT_EQ(read_file(dir / "config.json"), R"({"product_library":{}})");
    // The library in memory is what it was before the failure.
    EXPECT_TRUE(context.inspect([](const RuntimeSetting& s) { return s.product_library().contains("a"); }));
}

}  // namespace
}  // namespace orvane
