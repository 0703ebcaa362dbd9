#include "shell/xdg_launcher.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Puts a stand-in `xdg-open` first on PATH that appends its arguments,
// one per line, to a file and notes its signal state; it runs as a real
// child process.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto script = dir / "bin/xdg-open";
        testing::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$(dirname \"$0\")/../args\"; done\n"
                                    "grep -E '^Sig(Blk|Ign)' /proc/$$/status > \"$(dirname \"$0\")/../signals\"\n"
                                    "printf -- '--\\n' >> \"$(dirname \"$0\")/../args\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((dir / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    // Waits until `n` launches have written their arguments.
    std::string wait_for_launches(int n) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            const auto text = testing::read_file(dir / "args");
            int ends = 0;
            for (std::size_t p = 0; (p = text.find("--\n", p)) != std::string::npos; p += 3) ++ends;
            if (ends >= n) return text;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "launches did not happen";
        return testing::read_file(dir / "args");
    }

    // True once this process has no child left, zombie or running. WNOWAIT
    // looks without reaping, so only the launcher can have reaped them.
    static bool children_all_reaped() {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            siginfo_t info{};
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    testing::TempDir dir;
    std::string old_path_;
};

TEST_F(LauncherTest, PassesThePathAsOneArgumentWithoutAShell) {
    XdgOpenLauncher launcher;
    launcher.open_folder("/music/My Kit; rm -rf ~ $(id) `id` 'q'");
    EXPECT_EQ(wait_for_launches(1), "/music/My Kit; rm -rf ~ $(id) `id` 'q'\n--\n");
    launcher.open_url("https://example.org/a?b=1&c=2");
    EXPECT_EQ(wait_for_launches(2), "/music/My Kit; rm -rf ~ $(id) `id` 'q'\n--\nhttps://example.org/a?b=1&c=2\n--\n");
    EXPECT_TRUE(children_all_reaped());
}

TEST_F(LauncherTest, ARelativeFolderStartingWithADashIsNotAnOption) {
    XdgOpenLauncher launcher;
    launcher.open_folder("--help");
    EXPECT_EQ(wait_for_launches(1), "./--help\n--\n");
    EXPECT_TRUE(children_all_reaped());
}

TEST_F(LauncherTest, TheChildStartsWithNoBlockedOrIgnoredSignals) {
    // As a caller on a thread that blocks SIGTERM and ignores SIGPIPE.
    std::thread([] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        const auto old = std::signal(SIGPIPE, SIG_IGN);
        XdgOpenLauncher().open_url("https://example.org/");
        std::signal(SIGPIPE, old);
    }).join();
    wait_for_launches(1);
    // /proc masks are hexadecimal with bit (signal - 1) set.
    const auto status = testing::read_file(dir / "signals");
    const auto mask = [&](const char* field) {
        const auto at = status.find(field);
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + std::strlen(field)), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk:"), 0u) << status;
    EXPECT_EQ(mask("SigIgn:") & (1ull << (SIGPIPE - 1)), 0u) << status;
    EXPECT_TRUE(children_all_reaped());
}

TEST_F(LauncherTest, AMissingProgramIsDroppedQuietly) {
    setenv("PATH", (dir / "empty").string().c_str(), 1);
    EXPECT_FALSE(spawn_detached("xdg-open", "/tmp"));
    XdgOpenLauncher().open_folder("/tmp");  // must neither throw nor hang
    EXPECT_TRUE(children_all_reaped());
}

}  // namespace
}  // namespace orvane
