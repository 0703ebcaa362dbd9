#include "shell/xdg_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace orvane {

bool spawn_detached(const char* program, const std::string& argument) {
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // The child starts with a clean signal state: a calling thread may have
    // signals blocked, and ignored signals (SIGPIPE) would survive the exec.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (failed) return false;
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until we exit, which
        // is better than blocking the caller on it.
    }
    return true;
}

void XdgOpenLauncher::open_folder(const std::string& path) {
    // A relative path that starts with '-' would be read as an option.
    spawn_detached("xdg-open", path.starts_with('-') ? "./" + path : path);
}

void XdgOpenLauncher::open_url(const std::string& url) { spawn_detached("xdg-open", url); }

}  // namespace orvane
