#pragma once
// The folder of the running executable: home of config.json and the tmp
// cover store. Operations work it out anew each time, through a function
// that tests replace with a temporary folder.

#include <filesystem>
#include <functional>

#include "base/result.hpp"

namespace orvane {

// Returns the folder, or "Failed to get executable path" /
// "Failed to get parent directory".
using AppDirFn = std::function<Result<std::filesystem::path>()>;

inline constexpr const char* kNoExecutablePath = "Failed to get executable path";
inline constexpr const char* kNoParentDirectory = "Failed to get parent directory";

[[nodiscard]] Result<std::filesystem::path> executable_dir();

// An AppDirFn that always answers `dir` (tests, tools).
[[nodiscard]] AppDirFn fixed_app_dir(std::filesystem::path dir);

}  // namespace orvane
