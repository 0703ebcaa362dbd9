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
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "install/zip/core_share.hpp"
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

// Opens the entry's file, truncating what was there, and writes the
// content decoded beforehand or, failing that, decodes it now.
Result<void> write_file(const zip::Entry& entry, const std::string& path, std::optional<zip::Bytes> content, zip::Scratch& scratch) {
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
    auto written = content ? zip::write_bytes(file.get(), *content) : zip::write_entry(entry, file.get(), scratch);
    if (!written) return written;
    if (::close(file.release()) != 0) return fail(os_error_text(errno));
    return {};
}

// The entries are decoded by as many threads as there are idle cores, but
// everything that touches the target folder happens one entry at a time in
// archive order, so the outcome is that of a plain loop: the first error
// ends the run, everything before it is written, nothing after it is.
// Each thread claims the next entry, decodes it into its own memory, waits
// for its turn and writes it; an entry too large for memory, or whose
// decoding failed, is handled in its turn by the plain path.
class OrderedExtraction {
public:
    OrderedExtraction(const zip::Archive& archive, std::string base) : archive_(archive), base_(std::move(base)) {}

    // Works until no entries are left, the run has stopped, or
    // `keep_going` says otherwise after an entry.
    template <class KeepGoing>
    void work(zip::Scratch& scratch, KeepGoing keep_going) {
        for (;;) {
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                if (stopped_ || next_claim_ == archive_.size()) return;
                index = next_claim_++;
            }
            // Found once; an error waits for the entry's turn.
            const Result<zip::Entry> entry = archive_.entry(index);
            const std::optional<zip::Bytes> content = entry ? decode_ahead(*entry, scratch) : std::nullopt;
            {
                std::unique_lock lock(mutex_);
                turn_.wait(lock, [&] { return stopped_ || next_write_ == index; });
                if (stopped_) return;
            }
            Result<void> done;
            try {
                done = write(entry, content, scratch);
            } catch (...) {
                stop(std::current_exception());
                return;
            }
            {
                std::lock_guard lock(mutex_);
                ++next_write_;
                if (!done) {
                    stopped_ = true;
                    error_ = std::move(done.error());
                }
            }
            turn_.notify_all();
            if (!keep_going()) return;
        }
    }

    [[nodiscard]] std::size_t unclaimed() const {
        std::lock_guard lock(mutex_);
        return stopped_ ? 0 : archive_.size() - next_claim_;
    }

    // The run's outcome; an exception thrown on any thread is thrown again.
    Result<void> result() {
        if (exception_) std::rethrow_exception(exception_);
        if (error_) return fail(std::move(*error_));
        return {};
    }

    // Ends the run for an exception; the first one is thrown by result().
    void stop(std::exception_ptr exception) {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            if (!exception_) exception_ = std::move(exception);
        }
        turn_.notify_all();
    }

private:
    // A failure here is found again, with its text, by the plain path.
    static std::optional<zip::Bytes> decode_ahead(const zip::Entry& entry, zip::Scratch& scratch) {
        if (entry.info->name.ends_with('/')) return std::nullopt;
        try {
            return zip::decode_in_memory(entry, scratch);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }

    Result<void> write(const Result<zip::Entry>& entry, std::optional<zip::Bytes> content, zip::Scratch& scratch) const {
        if (!entry) return std::unexpected(entry.error());
        const std::string& name = entry->info->name;
        auto relative = relative_path(name);
        if (!relative) return std::unexpected(std::move(relative.error()));
        const std::string path = relative->empty() ? base_ : base_ + "/" + *relative;

        if (name.ends_with('/')) {
            if (int error = make_folders(path)) return fail(os_error_text(error));
            return {};
        }
        return write_file(*entry, path, content, scratch);
    }

    const zip::Archive& archive_;
    const std::string base_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::size_t next_claim_ = 0;
    std::size_t next_write_ = 0;
    bool stopped_ = false;
    std::optional<std::string> error_;
    std::exception_ptr exception_;
};

// Helpers are worth their start only for archives with this much content.
constexpr std::uint64_t helper_threshold = 8 << 20;

}  // namespace

Result<void> unzip_bytes_to_dir(std::span<const unsigned char> bytes, const std::filesystem::path& target, zip::CoreShare& cores) {
    auto archive = zip::Archive::open(bytes);
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (archive->size() == 0) return {};

    std::string base = target.native();
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    std::uint64_t content = 0;
    for (std::size_t i = 0; i < archive->size(); ++i) content += archive->info(i).uncompressed_size;

    OrderedExtraction run(*archive, std::move(base));
    cores.acquire();
    std::vector<std::thread> helpers;
    auto add_helpers = [&] {
        while (content >= helper_threshold && run.unclaimed() > 1 && cores.try_borrow()) {
            try {
                helpers.emplace_back([&] {
                    try {
                        zip::Scratch scratch;
                        run.work(scratch, [&] { return !cores.contended(); });
                    } catch (...) {
                        run.stop(std::current_exception());
                    }
                    cores.release();
                });
            } catch (...) {
                cores.release();  // no thread to be had: carry on with fewer
                return;
            }
        }
    };
    try {
        zip::Scratch scratch;
        add_helpers();
        run.work(scratch, [&] {
            add_helpers();
            return true;
        });
    } catch (...) {
        run.stop(std::current_exception());
    }
    for (auto& helper : helpers) helper.join();
    cores.release();
    return run.result();
}

Result<void> unzip_bytes_to_dir(std::span<const unsigned char> bytes, const std::filesystem::path& target) {
    return unzip_bytes_to_dir(bytes, target, zip::CoreShare::machine());
}

Result<void> unzip_bytes_to_dir(std::vector<unsigned char> archive, const std::filesystem::path& target) {
    return unzip_bytes_to_dir(std::span<const unsigned char>(archive), target);
}

}  // namespace orvane
