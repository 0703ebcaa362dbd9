#pragma once
// The system calls through which the library store touches config.json.
// Each member behaves like the call it is named after (-1 and errno on
// failure). The defaults are the real calls; a test replaces single members
// to make one of them fail and so proves that a failed save leaves the old
// file whole.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace orvane {

struct FileCalls {
    std::function<int(const char* path, int flags, mode_t mode)> open = [](const char* path, int flags, mode_t mode) {
        return ::open(path, flags, mode);
    };
    std::function<ssize_t(int fd, const void* data, size_t size)> write = [](int fd, const void* data, size_t size) {
        return ::write(fd, data, size);
    };
    std::function<int(int fd)> fsync = [](int fd) { return ::fsync(fd); };
    std::function<int(const char* from, const char* to)> rename = [](const char* from, const char* to) {
        return ::rename(from, to);
    };
};

}  // namespace orvane
