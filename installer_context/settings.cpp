#include "installer_context/settings.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultText = R"({"product_library":{}})";

constexpr const char* kCreateFailed = "Failed to create config file!";
constexpr const char* kWriteDefaultFailed = "Failed to write default config to file!";
constexpr const char* kOpenFailed = "Failed to open config file";
constexpr const char* kParseFailed = "Failed to parse JSON from file";
constexpr const char* kOpenForWritingFailed = "Failed to open config file for writing";
constexpr const char* kWriteFailed = "Failed to write updated config to file";

// The record's members in the order they are written.
constexpr std::pair<const char*, std::string InstalledProduct::*> kMembers[] = {
    {"install_path", &InstalledProduct::install_path}, {"product_name", &InstalledProduct::product_name},
    {"product_key", &InstalledProduct::product_key},   {"image_path", &InstalledProduct::image_path},
    {"tag", &InstalledProduct::tag},                   {"size", &InstalledProduct::size},
    {"specs", &InstalledProduct::specs},               {"description", &InstalledProduct::description},
    {"release_date", &InstalledProduct::release_date},
};

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { close(); }
    int get() const { return fd_; }
    // Returns close's result so that a late write error is not lost.
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

Result<fs::path> config_path(const AppDirFn& app_dir) {
    auto dir = app_dir();
    if (!dir) return fail(dir.error());
    return *dir / kConfigFileName;
}

// The whole file, or the errno of the failed open or read.
std::expected<std::string, int> read_whole(const FileCalls& calls, const fs::path& path) {
    UniqueFd fd(calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(errno);
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Returns 0 or the errno of the failing write.
int write_all(const FileCalls& calls, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = calls.write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

struct WriteFailure {
    const char* message;
    bool name_taken = false;  // the file to create exists already
};

// Creates `path` (which must not exist), writes `bytes` and flushes them to
// the disk. On failure nothing is left at `path`. `mode` replaces the
// permission bits when given, so a rewrite keeps the old file's.
std::expected<void, WriteFailure> write_new_file(const FileCalls& calls, const fs::path& path, std::string_view bytes,
                                                 std::optional<mode_t> mode, const char* create_failed,
                                                 const char* write_failed) {
    UniqueFd fd(calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(WriteFailure{create_failed, errno == EEXIST});
    if (mode) ::fchmod(fd.get(), *mode);
    if (write_all(calls, fd.get(), bytes) != 0 || calls.fsync(fd.get()) != 0 || fd.close() != 0) {
        fd.close();
        ::unlink(path.c_str());
        return std::unexpected(WriteFailure{write_failed});
    }
    return {};
}

// Replaces `target` whole: the bytes go to a sibling temporary file, which
// is flushed and renamed over the target, and the folder is flushed so the
// rename itself survives a crash. A failure at any step leaves the old
// target as it was.
std::expected<void, const char*> replace_file(const FileCalls& calls, const fs::path& target, std::string_view bytes,
                                              std::optional<mode_t> mode, const char* create_failed,
                                              const char* write_failed) {
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.parent_path();
    fs::path temp;
    std::expected<void, WriteFailure> written = std::unexpected(WriteFailure{create_failed});
    // A name left by a crashed process is skipped, never reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++));
        written = write_new_file(calls, temp, bytes, mode, create_failed, write_failed);
        if (written || !written.error().name_taken) break;
    }
    if (!written) return std::unexpected(written.error().message);
    if (calls.rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(write_failed);
    }
    UniqueFd dir_fd(calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    // Some file systems cannot flush a folder (EINVAL); the rename is then as
    // durable as they make it.
    if (dir_fd.get() < 0 || (calls.fsync(dir_fd.get()) != 0 && errno != EINVAL)) return std::unexpected(write_failed);
    return {};
}

// Keeps an unreadable settings file beside it before a change replaces it:
// config.json.unreadable-<UTC time>, with a counter when that name is taken.
std::expected<void, const char*> keep_aside(const FileCalls& calls, const fs::path& path, std::string_view bytes) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path.string() + ".unreadable-" + stamp;
    for (int n = 0; n < 1000; ++n) {
        fs::path aside = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        auto kept = write_new_file(calls, aside, bytes, std::nullopt, kOpenForWritingFailed, kWriteFailed);
        if (kept) {
            std::cerr << "config.json could not be read; its old content is kept in " << aside.string() << "\n";
            return {};
        }
        if (!kept.error().name_taken) return std::unexpected(kept.error().message);
    }
    return std::unexpected(kOpenForWritingFailed);
}

std::optional<InstalledProduct> read_record(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    InstalledProduct product;
    for (const auto& [name, member] : kMembers) {
        auto it = value.find(name);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        product.*member = it->get_ref<const std::string&>();
    }
    return product;
}

struct ParsedSettings {
    ProductLibrary library;
    // A product_library was present but could not be read whole, so the
    // library reads as empty although the file holds something.
    bool unreadable = false;
};

// The library in a settings text; the reader's description when the text is
// not one JSON value.
std::expected<ParsedSettings, std::string> parse_settings(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    ParsedSettings parsed;
    if (!doc.is_object()) return parsed;
    auto it = doc.find("product_library");
    if (it == doc.end()) return parsed;
    if (!it->is_object()) {
        parsed.unreadable = true;
        return parsed;
    }
    ProductLibrary library;
    library.reserve(it->size());
    for (const auto& [key, value] : it->items()) {
        auto record = read_record(value);
        if (!record) {
            parsed.unreadable = true;
            return parsed;
        }
        library.emplace(key, std::move(*record));
    }
    parsed.library = std::move(library);
    return parsed;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0; in
// `*prefix` the length of its longest well-formed prefix (at least 1 byte
// is then skipped as one ill-formed subpart).
size_t utf8_sequence(std::string_view s, size_t* prefix) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        *prefix = 1;
        return 0;
    }
    size_t i = 1;
    for (; i < length && i < s.size(); ++i) {
        unsigned char c = byte(i);
        bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) break;
    }
    if (i == length) return length;
    *prefix = i;
    return 0;
}

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t prefix = 0;
        size_t n = utf8_sequence(s.substr(i), &prefix);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A JSON string: quotation mark, backslash and control characters escaped
// (short forms where JSON has them), everything else as plain UTF-8.
void append_quoted(std::string& out, std::string_view raw) {
    std::string repaired;
    if (!is_valid_utf8(raw)) raw = repaired = lossy_utf8(raw);
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0;  // start of the run of bytes that need no escape
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(raw, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(raw, plain, raw.size() - plain);
    out += '"';
}

// Writes JSON objects either compact or in the two-space indented layout.
class JsonWriter {
public:
    explicit JsonWriter(bool indented) : indented_(indented) {}

    void library(const ProductLibrary& library, int depth) {
        if (library.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, product] : library) {
            member_name(key, depth + 1, first);
            record(product, depth + 1);
        }
        line(depth);
        out_ += '}';
    }

    void settings(const ProductLibrary& lib) {
        out_ += '{';
        bool first = true;
        member_name("product_library", 1, first);
        library(lib, 1);
        line(0);
        out_ += '}';
    }

    std::string take() { return std::move(out_); }

private:
    void record(const InstalledProduct& product, int depth) {
        out_ += '{';
        bool first = true;
        for (const auto& [name, member] : kMembers) {
            member_name(name, depth + 1, first);
            append_quoted(out_, product.*member);
        }
        line(depth);
        out_ += '}';
    }

    void member_name(std::string_view name, int depth, bool& first) {
        if (!std::exchange(first, false)) out_ += ',';
        line(depth);
        append_quoted(out_, name);
        out_ += indented_ ? ": " : ":";
    }

    void line(int depth) {
        if (!indented_) return;
        out_ += '\n';
        out_.append(static_cast<size_t>(2 * depth), ' ');
    }

    bool indented_;
    std::string out_;
};

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t prefix = 0;
        size_t n = utf8_sequence(bytes.substr(i), &prefix);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += prefix;
        }
    }
    return out;
}

std::string library_to_compact_json(const ProductLibrary& library) {
    JsonWriter writer(false);
    writer.library(library, 0);
    return writer.take();
}

std::string settings_to_indented_json(const ProductLibrary& library) {
    JsonWriter writer(true);
    writer.settings(library);
    return writer.take();
}

RuntimeSetting::RuntimeSetting(AppDirFn app_dir, ProductLibrary library, FileCalls calls)
    : app_dir_(std::move(app_dir)), product_library_(std::move(library)), calls_(std::move(calls)) {}

Result<RuntimeSetting> RuntimeSetting::new_(AppDirFn app_dir, FileCalls calls) {
    auto path = config_path(app_dir);
    if (!path) return fail(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        auto created = replace_file(calls, *path, kDefaultText, std::nullopt, kCreateFailed, kWriteDefaultFailed);
        if (!created) return fail(created.error());
        return RuntimeSetting(std::move(app_dir), {}, std::move(calls));
    }
    auto bytes = read_whole(calls, *path);
    if (!bytes) return fail(std::string(kOpenFailed) + ": " + os_error_text(bytes.error()));
    auto parsed = parse_settings(*bytes);
    if (!parsed) {
        // Nothing is lost by starting empty: the file stays as it is until the
        // next change keeps it aside.
        std::cerr << kParseFailed << " " << path->string() << " (" << parsed.error()
                  << "); starting with an empty library. The file is kept aside at the next change.\n";
        return RuntimeSetting(std::move(app_dir), {}, std::move(calls));
    }
    return RuntimeSetting(std::move(app_dir), std::move(parsed->library), std::move(calls));
}

Result<RuntimeSetting> RuntimeSetting::load_config() const {
    auto path = config_path(app_dir_);
    if (!path) return fail(path.error());
    auto bytes = read_whole(calls_, *path);
    if (!bytes) return fail(kOpenFailed);
    auto parsed = parse_settings(*bytes);
    if (!parsed) return fail(kParseFailed);
    return RuntimeSetting(app_dir_, std::move(parsed->library), calls_);
}

template <class Change>
Result<void> RuntimeSetting::change(Change&& apply) {
    auto path = config_path(app_dir_);
    if (!path) return fail(path.error());
    // Read afresh: the file, not memory, is the master copy. A library that
    // cannot be read is replaced by the change only after it is kept aside.
    auto bytes = read_whole(calls_, *path);
    if (!bytes) return fail(kOpenFailed);
    auto parsed = parse_settings(*bytes);
    const bool unreadable = !parsed || parsed->unreadable;
    ProductLibrary library = parsed ? std::move(parsed->library) : ProductLibrary{};
    std::forward<Change>(apply)(library);

    // The change needs a settings file that could be opened for writing;
    // a missing or write-protected one is not replaced.
    std::optional<mode_t> mode;
    {
        UniqueFd existing(calls_.open(path->c_str(), O_WRONLY | O_CLOEXEC, 0));
        if (existing.get() < 0) return fail(kOpenForWritingFailed);
        struct stat st {};
        if (::fstat(existing.get(), &st) == 0) mode = st.st_mode & 07777;
    }
    if (unreadable) {
        if (auto kept = keep_aside(calls_, *path, *bytes); !kept) return fail(kept.error());
    }
    auto written = replace_file(calls_, *path, settings_to_indented_json(library), mode, kOpenForWritingFailed,
                                kWriteFailed);
    if (!written) return fail(written.error());

    auto reread = load_config();
    if (!reread) return fail(reread.error());
    product_library_ = std::move(reread->product_library_);
    return {};
}

Result<void> RuntimeSetting::save_new_product(const fs::path& install_path, std::string product_name,
                                              std::string product_key, const fs::path& image_path, std::string tag,
                                              std::string size, std::string specs, std::string description,
                                              std::string release_date) {
    InstalledProduct product{lossy_utf8(install_path.native()), std::move(product_name), product_key,
                             lossy_utf8(image_path.native()), std::move(tag), std::move(size), std::move(specs),
                             std::move(description), std::move(release_date)};
    return change([&](ProductLibrary& library) { library.insert_or_assign(std::move(product_key), std::move(product)); });
}

Result<void> RuntimeSetting::save_new_install_path(const std::string& product_key, const std::string& new_install_path) {
    return change([&](ProductLibrary& library) {
        if (auto it = library.find(product_key); it != library.end()) it->second.install_path = new_install_path;
    });
}

Result<void> RuntimeSetting::delete_product(const std::string& product_key) {
    return change([&](ProductLibrary& library) { library.erase(product_key); });
}

}  // namespace orvane
