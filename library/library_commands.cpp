#include "library/library_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "library/folder_removal.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Standard Base64 (RFC 4648): "+" and "/", "=" padding, no line breaks.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        const unsigned n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0u);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A path from the page may hold a NUL, which no system call can take.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Deletes the folder of a product being removed, unless the guards of
// folder_removal refuse it. Runs without the library lock but for a short
// look at the other records and the program's folder.
void remove_product_folder(InstallerContext& state, const DeleteParams& params) {
    auto target = removal_target(params.installPath);
    if (!target) return;
    std::vector<fs::path> keep = home_folders();
    AppDirFn app_dir = state.inspect([&](const RuntimeSetting& setting) {
        for (const auto& [key, product] : setting.product_library())
            if (key != params.product_key) keep.emplace_back(product.install_path);
        return setting.app_dir();
    });
    // Without the program's folder nothing can be ruled safe.
    if (!app_dir) return;
    auto program_folder = app_dir();
    if (!program_folder) return;
    keep.push_back(*program_folder);
    if (removal_allowed(*target, keep)) remove_tree(*target);
}

}  // namespace

Result<std::string> get_library(InstallerContext& state) {
    return state.with_library(
        [](RuntimeSetting& setting) -> Result<std::string> { return library_to_compact_json(setting.product_library()); });
}

bool validate_path(const std::string& path) {
    struct stat st {};
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> read_image_file(const std::string& path) {
    if (has_nul(path)) return fail("file name contained an unexpected NUL byte");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return fail(os_error_text(error));
        }
    }
    ::close(fd);
    return base64(bytes);
}

void open_folder(const std::string& path, Launcher& launcher) { launcher.open_folder(path); }

Result<void> change_install_path(InstallerContext& state, const ChangeInstallParams& params) {
    return state.with_library(
        [&](RuntimeSetting& setting) { return setting.save_new_install_path(params.productKey, params.newInstallPath); });
}

Result<void> delete_installation(InstallerContext& state, const DeleteParams& params) {
    // The folder goes first and outside the lock; its failures are silent.
    if (params.delete_files) remove_product_folder(state, params);
    return state.with_library([&](RuntimeSetting& setting) { return setting.delete_product(params.product_key); });
}

}  // namespace orvane
