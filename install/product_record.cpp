/*
 * Finishes an addition on disk: copies the product's cover picture into a tmp folder under the app
 * directory, measures the product folder recursively and writes the product record through the
 * installer context's library lock. copy_cover_image derives the stored name with
 * cover_image_name. save_product_metadata runs get_folder_size and size_text inside that lock, so
 * the size and the record are produced in one locked step.
 */
#include "install/product_record.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace orvane {

std::string cover_image_name(const std::string& file_name) {
    std::string out;
    std::size_t from = 0;
    // Each match is skipped by its four characters, so matches never overlap: "a.zip.zip" gives
    // "a.jpg.jpg", and a name without ".zip" comes back unchanged.
    for (std::size_t at; (at = file_name.find(".zip", from)) != std::string::npos; from = at + 4) out += file_name.substr(from, at - from) + ".jpg";
    return out + file_name.substr(from);
}

Result<std::filesystem::path> copy_cover_image(const std::filesystem::path& product_folder, const std::string& file_name,
                                               const AppDirFn& app_dir) {
    auto dir = app_dir();
    // The cover store names a missing parent folder in its own words.
    if (!dir) return fail(dir.error() == kNoParentDirectory ? "Failed to get app dir" : dir.error());
    const std::filesystem::path store = *dir / "tmp";
    std::error_code ec;
    // tmp is created before the cover is looked for, so it exists even when the product has no
    // cover; a tmp that already exists is no error.
    std::filesystem::create_directories(store, ec);
    if (ec) return fail(os_error_text(ec.value()));

    const std::filesystem::path cover = product_folder / "CoverImage.jpg";
    struct stat st{};
    // Any stat failure, not only a missing file, counts as no cover and yields an empty path.
    if (::stat(cover.c_str(), &st) != 0) return std::filesystem::path();  // no cover: no error

    // The stored name must be one plain file name inside tmp.
    const std::string name = cover_image_name(file_name);
    // An empty file_name gives an empty name and is refused here, as is any name whose slash or
    // dot entry would put the copy outside tmp.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return fail("Invalid cover image name: \"" + name + "\"");
    const std::filesystem::path target = store / name;
    // A cover already stored under the same name is replaced.
    std::filesystem::copy_file(cover, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return target;
}

Result<std::uint64_t> get_folder_size(const std::filesystem::path& folder) {
    struct stat top{};
    // The top level goes through stat, so a link to a folder is measured, while a missing path or
    // a plain file yields 0 rather than an error.
    if (::stat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return fail(os_error_text(errno));
    std::uint64_t total = 0;
    for (;;) {
        // errno is cleared first because readdir returns null both at the end and on error; only a
        // set errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return fail(os_error_text(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::filesystem::path path = folder / name;
        struct stat st{};
        // lstat leaves links below the top unfollowed, so a link to a folder adds only the link's
        // own size and is never descended into.
        if (::lstat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
        if (S_ISDIR(st.st_mode)) {
            auto below = get_folder_size(path);
            // The first failure anywhere below ends the whole measurement.
            if (!below) return below;
            total += *below;
        } else {
            total += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return total;
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t gib = 1ull << 30, mib = 1ull << 20;
    char text[48];
    // Units are powers of two though labelled GB and MB: 3221225472 bytes is 3 GiB and prints
    // "3.00 GB".
    if (bytes >= gib) std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / double(gib));
    else std::snprintf(text, sizeof text, "%.2f MB", double(bytes) / double(mib));
    return text;
}

Result<void> save_product_metadata(InstallerContext& state, const std::filesystem::path& product_folder,
                                   const std::filesystem::path& image_path, const DownloadInfo& info) {
    // A folder that cannot be measured fails this addition only: the store
    // was not touched, so the lock is released unpoisoned.
    std::string measure_error;
    auto saved = state.with_library([&](RuntimeSetting& setting) -> Result<void> {
        auto bytes = get_folder_size(product_folder);
        if (!bytes) {
            measure_error = std::move(bytes.error());
            // The measurement error is held in measure_error and reported only after the lock has
            // been released.
            return {};
        }
        return setting.save_new_product(product_folder, info.product_name, info.product_key, image_path, info.tag,
                                        size_text(*bytes), info.specs, info.description, info.release_date);
    });
    // A failure of the lock or of the save wins; a measurement error can only be set when the save
    // was skipped.
    if (!saved) return saved;
    if (!measure_error.empty()) return fail(std::move(measure_error));
    return {};
}

}  // namespace orvane
