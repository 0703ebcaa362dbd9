#pragma once
// The last steps of an addition: keep the cover picture beside the
// executable, measure the product folder and record the product.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/app_dir.hpp"
#include "base/result.hpp"
#include "install/download_info.hpp"
#include "installer_context/installer_context.hpp"

namespace orvane {

// `file_name` with every ".zip" replaced by ".jpg", left to right.
[[nodiscard]] std::string cover_image_name(const std::string& file_name);

// Copies "CoverImage.jpg" of the product folder to `tmp` beside the
// executable, named after `file_name`. Returns the stored picture's path, or
// an empty path when the product has no cover. `tmp` is created either way.
[[nodiscard]] Result<std::filesystem::path> copy_cover_image(const std::filesystem::path& product_folder,
                                                             const std::string& file_name, const AppDirFn& app_dir);

// Total bytes below `folder`, by lstat: links count with their own length
// and are never followed. Not a folder: 0.
[[nodiscard]] Result<std::uint64_t> get_folder_size(const std::filesystem::path& folder);

// "0.00 MB", "1.50 MB", "1024.00 MB" (2^30 - 1 bytes), "1.00 GB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// Measures the product folder and writes the record, both under the
// library lock.
[[nodiscard]] Result<void> save_product_metadata(InstallerContext& state, const std::filesystem::path& product_folder,
                                                 const std::filesystem::path& image_path, const DownloadInfo& info);

}  // namespace orvane
