#include "library/folder_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

fs::path without_trailing_separator(fs::path path) {
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path;
}

// `path` as written (folded) and with symbolic links resolved as far as it
// exists: a folder reached through a link is kept under both names.
std::vector<fs::path> both_names(const fs::path& path) {
    std::vector<fs::path> names{without_trailing_separator(path.lexically_normal())};
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) names.push_back(without_trailing_separator(resolved));
    return names;
}

// True when `outer` is `inner` or one of its ancestors.
bool same_or_ancestor(const fs::path& outer, const fs::path& inner) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

// A mount point is the root of the file system mounted there.
bool is_file_system_root(const fs::path& target) {
    if (target == target.root_path()) return true;
    struct stat self {}, parent {};
    if (::lstat(target.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    if (::stat(target.parent_path().c_str(), &parent) != 0) return true;  // cannot tell: keep it
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

void remove_contents(int dir_fd);

// Removes the entry `name` of the open folder `dir_fd`. A folder is opened
// with O_NOFOLLOW before it is emptied, so a link put in its place is
// refused rather than followed.
void remove_entry(int dir_fd, const char* name) {
    if (::unlinkat(dir_fd, name, 0) == 0) return;
    if (errno != EISDIR && errno != EPERM) return;
    int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    remove_contents(fd);
    ::unlinkat(dir_fd, name, AT_REMOVEDIR);
}

// Empties the folder open as `dir_fd` and closes it.
void remove_contents(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        remove_entry(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
}

}  // namespace

std::optional<fs::path> removal_target(const std::string& install_path) {
    if (install_path.empty() || install_path.front() != '/' || install_path.find('\0') != std::string::npos)
        return std::nullopt;
    std::string path = install_path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);

    // "." and ".." name a folder through its parent's links, never a link
    // of their own, so the whole path is resolved.
    const bool whole = name.empty() || name == "." || name == "..";
    char* resolved = ::realpath((whole ? path : folder).c_str(), nullptr);
    if (!resolved) return std::nullopt;
    fs::path target(resolved);
    std::free(resolved);
    if (!whole) target /= name;
    return target;
}

bool removal_allowed(const fs::path& target, const std::vector<fs::path>& keep) {
    if (!target.is_absolute() || is_file_system_root(target)) return false;
    for (const auto& kept : keep) {
        if (!kept.is_absolute()) continue;
        for (const auto& name : both_names(kept))
            if (same_or_ancestor(target, name)) return false;
    }
    return true;
}

std::vector<fs::path> home_folders() {
    std::vector<fs::path> homes;
    if (const char* home = std::getenv("HOME"); home && *home) homes.emplace_back(home);
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        homes.emplace_back(found->pw_dir);
    return homes;
}

void remove_tree(const fs::path& target) {
    int parent = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    remove_entry(parent, target.filename().c_str());
    ::close(parent);
}

}  // namespace orvane
