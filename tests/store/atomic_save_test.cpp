// A change replaces config.json through a flushed sibling file and a rename,
// so a failure at any system call leaves the old file whole. The calls are
// made to fail through the store's FileCalls seam.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "installer_context/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Real calls that record what they were asked to do and fail at one step.
struct FaultyCalls {
    std::string fail_at;  // a step name below, or "" for none
    // Every step name in call order, failing step included, so a test can check both that the step
    // was reached and the full sequence of calls.
    std::vector<std::string> trace;
    // Descriptor from the last O_DIRECTORY open; fsync compares against it to tell the folder
    // flush from the temp-file flush.
    int dir_fd = -1;
    // One-shot flags for the two write faults: only the first write is short or interrupted, so
    // the store's retry can get through.
    bool partial_written = false;
    bool interrupted = false;

    FileCalls calls() {
        FileCalls c;
        c.open = [this](const char* path, int flags, mode_t mode) {
            // Flags are tested in this order, so an open carrying O_CREAT counts as open-temp even
            // if it also has O_WRONLY; only an O_WRONLY open without O_CREAT is open-for-writing.
            const char* step = (flags & O_DIRECTORY) ? "open-dir"
                               : (flags & O_CREAT)   ? "open-temp"
                               : (flags & O_WRONLY)  ? "open-for-writing"
                                                     : "open-read";
            // The fault strikes before the real open, so nothing is created on disk at the failing
            // step and errno reads EACCES.
            if (!record(step, EACCES)) return -1;
            int fd = ::open(path, flags, mode);
            if (flags & O_DIRECTORY) dir_fd = fd;
            return fd;
        };
        c.write = [this](int fd, const void* data, size_t size) -> ssize_t {
            // The first write puts at most 10 bytes and reports that short count as success, so
            // the store must loop. The next write is then recorded under the step name
            // partial-write and fails with ENOSPC, so the trace holds that name exactly once.
            if (fail_at == "partial-write" && !std::exchange(partial_written, true)) {
                trace.push_back("write");
                return ::write(fd, data, std::min<size_t>(size, 10));
            }
            // Fails the first call with EINTR without writing anything; the retry is recorded as a
            // plain write step, which does not match fail_at, and so succeeds.
            if (fail_at == "interrupted-write" && !std::exchange(interrupted, true)) {
                trace.push_back("write");
                errno = EINTR;
                return -1;
            }
            if (!record(fail_at == "partial-write" ? "partial-write" : "write", ENOSPC)) return -1;
            return ::write(fd, data, size);
        };
        c.fsync = [this](int fd) {
            // The folder flush and the temp flush differ only by descriptor: an fd equal to dir_fd
            // is fsync-dir.
            if (!record(fd == dir_fd ? "fsync-dir" : "fsync-temp", EIO)) return -1;
            return ::fsync(fd);
        };
        c.rename = [this](const char* from, const char* to) {
            if (!record("rename", EXDEV)) return -1;
            return ::rename(from, to);
        };
        return c;
    }

    // Pushes the step even when it fails, and fails only when the name equals fail_at, setting
    // errno to the given code so the store can see it.
    bool record(const std::string& step, int error) {
        trace.push_back(step);
        if (step != fail_at) return true;
        errno = error;
        return false;
    }
};

// A complete one-record library; each failure case checks that this text stays byte for byte and
// still loads as the single key old.
const std::string kOld = R"({"product_library":{"old":{"install_path":"/p","product_name":"n","product_key":"old","image_path":"","tag":"sdk","size":"1.00 MB","specs":"","description":"","release_date":""}}})";

// Names come in directory order, unsorted; every comparison here is against a single name, so the
// order does not matter.
std::vector<std::string> folder_entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    return names;
}

TEST(AtomicSave, AFailingSystemCallLeavesTheOldFileWholeAndNoLeftovers) {
    struct Case {
        const char* fail_at;
        const char* message;
    };
    // Each failure from open-temp onward comes after the sibling file may exist, so the leftover
    // check also shows that the sibling is removed.
    const Case cases[] = {
        {"open-for-writing", "Failed to open config file for writing"},  // e.g. a write-protected file
        {"open-temp", "Failed to open config file for writing"},
        {"write", "Failed to write updated config to file"},
        {"partial-write", "Failed to write updated config to file"},  // the disk fills up midway
        {"fsync-temp", "Failed to write updated config to file"},
        {"rename", "Failed to write updated config to file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_at);
        TempDir dir;
        write_file(dir / "config.json", kOld);
        FaultyCalls faults;
        // fail_at is set only after the store is opened, so the start-up read succeeds and only
        // the save meets the fault.
        auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()), faults.calls());
        ASSERT_TRUE(store) << store.error();
        faults.fail_at = c.fail_at;

        auto saved = store->save_new_product("/new", "New", "new", "", "sdk", "", "", "", "");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.message);
        // Counting the step guards against a case passing because the save failed earlier, for
        // some other reason.
        EXPECT_EQ(std::count(faults.trace.begin(), faults.trace.end(), c.fail_at), 1) << "the step was never reached";
        EXPECT_EQ(read_file(dir / "config.json"), kOld);
        EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});
        // A failed save leaves memory at the old single record as well as the file.
        EXPECT_EQ(store->product_library().size(), 1u);
        EXPECT_TRUE(store->product_library().contains("old"));
    }
}

// The new file is in place but may not survive a crash: the change is not
// reported as done.
TEST(AtomicSave, AFolderThatCannotBeFlushedFailsTheChange) {
    TempDir dir;
    write_file(dir / "config.json", kOld);
    FaultyCalls faults;
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()), faults.calls());
    ASSERT_TRUE(store);
    // fsync-dir comes after the rename, so the checks are that no sibling remains and that memory
    // still holds old, even though the data was moved into place.
    faults.fail_at = "fsync-dir";
    EXPECT_EQ(store->delete_product("old").error(), "Failed to write updated config to file");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});
    EXPECT_TRUE(store->product_library().contains("old"));
}

TEST(AtomicSave, DataIsFlushedBeforeTheRenameAndTheFolderAfterIt) {
    TempDir dir;
    write_file(dir / "config.json", kOld);
    FaultyCalls faults;
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()), faults.calls());
    ASSERT_TRUE(store);
    // Drops the start-up calls so the trace holds only this save.
    faults.trace.clear();
    faults.fail_at = "interrupted-write";  // an interrupted write is retried, not a failure
    ASSERT_TRUE(store->save_new_install_path("old", "/moved"));
    // The file is read first; the two writes are the EINTR attempt and its retry; the temp file is
    // flushed before the rename, the folder is opened and flushed after it, and one more read ends
    // the sequence.
    const std::vector<std::string> expected = {"open-read", "open-for-writing", "open-temp", "write",    "write",
                                               "fsync-temp", "rename",          "open-dir",  "fsync-dir", "open-read"};
    EXPECT_EQ(faults.trace, expected);
    EXPECT_EQ(store->product_library().at("old").install_path, "/moved");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"config.json"});
}

TEST(AtomicSave, TheDefaultFileIsWrittenTheSameWay) {
    struct Case {
        const char* fail_at;
        const char* message;
    };
    for (const auto& c : {Case{"open-temp", "Failed to create config file!"},
                          Case{"write", "Failed to write default config to file!"},
                          Case{"rename", "Failed to write default config to file!"}}) {
        SCOPED_TRACE(c.fail_at);
        TempDir dir;
        // Setting fail_at from construction puts the fault into the default-file write that
        // start-up makes when config.json is missing.
        FaultyCalls faults{c.fail_at};
        // Failing to open the temp file gives the create message, while later failures give the
        // default-write message; neither leaves any file behind.
        EXPECT_EQ(RuntimeSetting::new_(fixed_app_dir(dir.path()), faults.calls()).error(), c.message);
        EXPECT_TRUE(folder_entries(dir).empty());
    }
}

TEST(AtomicSave, TheRewrittenFileKeepsItsPermissions) {
    TempDir dir;
    write_file(dir / "config.json", kOld);
    // The mode is set on the old file before the save, so the check afterwards shows it was
    // carried over to the renamed replacement.
    fs::permissions(dir / "config.json", fs::perms(0640));
    auto store = RuntimeSetting::new_(fixed_app_dir(dir.path()));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->delete_product("old"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "config.json").c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace orvane
