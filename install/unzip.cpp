// The extraction loop: each entry's name is checked and mapped to a path in
// the target folder, folders are created as needed, files are written from
// the reader. Nothing is taken from the archive but names and content: no
// permission bits, times or file types (a symbolic link becomes a regular
// file holding its target's text).

#include "install/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "install/zip/decoders.hpp"
#include "install/zip/write_entry.hpp"
#include "install/zip/zip_archive.hpp"

namespace orvane {
namespace {

std::string printable(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\0') out += "\\0";
        else out += c;
    }
    return out;
}

// The entry's path below the target folder, or the reason it is refused.
// Empty and "." components count for nothing and ".." goes one level up,
// so "a/../b.txt" becomes "b.txt"; a name may never climb above the target.
Result<std::string> relative_path(std::string_view name) {
    auto refuse = [&](std::string_view why) {
        return fail("Refused to extract \"" + printable(name) + "\": " + std::string(why));
    };
    if (name.find('\0') != std::string_view::npos) return refuse("the name contains a NUL character");
    if (name.starts_with('/')) return refuse("the name is an absolute path");
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(start, slash - start);
        if (part == "..") {
            if (parts.empty()) return refuse("the name leaves the target folder");
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string path;
    for (auto part : parts) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

// mkdir -p with 0777 before the umask. A folder that exists already (made by
// a concurrent extraction, say) is fine; anything else in its place is not.
int make_folders(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int error = errno;
    if (error == EEXIST) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
    }
    if (error != ENOENT) return error;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return error;
    if (int parent = make_folders(path.substr(0, slash))) return parent;
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return 0;
    return errno;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Result<void> write_file(const zip::Entry& entry, const std::string& path, zip::Scratch& scratch) {
    // Opening first and creating the parents only when they are missing
    // saves a mkdir per component for every file of a deep tree.
    const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0 && errno == ENOENT) {
        const std::string parent = parent_of(path);
        if (int error = parent.empty() ? ENOENT : make_folders(parent)) return fail(os_error_text(error));
        fd = ::open(path.c_str(), flags, 0666);
    }
    if (fd < 0) return fail(os_error_text(errno));
    FileHandle file(fd);
    if (auto written = zip::write_entry(entry, file.get(), scratch); !written) return written;
    if (::close(file.release()) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

Result<void> unzip_bytes_to_dir(std::span<const unsigned char> bytes, const std::filesystem::path& target) {
    auto archive = zip::Archive::open(bytes);
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (archive->size() == 0) return {};

    std::string base = target.native();
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    zip::Scratch scratch;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto entry = archive->entry(i);
        if (!entry) return std::unexpected(std::move(entry.error()));
        const std::string& name = entry->info->name;
        auto relative = relative_path(name);
        if (!relative) return std::unexpected(std::move(relative.error()));
        const std::string path = relative->empty() ? base : base + "/" + *relative;

        if (name.ends_with('/')) {
            if (int error = make_folders(path)) return fail(os_error_text(error));
            continue;
        }
        if (auto written = write_file(*entry, path, scratch); !written) return written;
    }
    return {};
}

Result<void> unzip_bytes_to_dir(std::vector<unsigned char> archive, const std::filesystem::path& target) {
    return unzip_bytes_to_dir(std::span<const unsigned char>(archive), target);
}

}  // namespace orvane
