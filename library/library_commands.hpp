#pragma once
// The library commands: queries (get_library, validate_path,
// read_image_file, open_folder) and changes (change_install_path,
// delete_installation).

#include <filesystem>
#include <string>

#include "base/launcher.hpp"
#include "base/result.hpp"
#include "installer_context/installer_context.hpp"

namespace orvane {

struct ChangeInstallParams {
    std::string productKey;
    std::string newInstallPath;
};

struct DeleteParams {
    std::string installPath;
    std::string product_key;
    bool delete_files = false;
};

// The compact JSON text of the in-memory library.
[[nodiscard]] Result<std::string> get_library(InstallerContext& state);
// True when `path` names an existing folder (links followed). Never fails.
[[nodiscard]] bool validate_path(const std::string& path);
// The file's bytes in standard Base64, or the system's error text.
[[nodiscard]] Result<std::string> read_image_file(const std::string& path);
// Asks the launcher to show the folder; never fails.
void open_folder(const std::string& path, Launcher& launcher);

[[nodiscard]] Result<void> change_install_path(InstallerContext& state, const ChangeInstallParams& params);
[[nodiscard]] Result<void> delete_installation(InstallerContext& state, const DeleteParams& params);

}  // namespace orvane
