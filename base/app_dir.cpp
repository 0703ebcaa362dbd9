/*
 * Finds the executable's folder through the /proc/self/exe link, and makes AppDirFn values that
 * return one fixed folder.
 */
#include "base/app_dir.hpp"

#include <system_error>

namespace orvane {

Result<std::filesystem::path> executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(kNoExecutablePath);
    // A bare file name has no parent, and the root is its own parent.
    if (!exe.has_parent_path() || exe.parent_path() == exe) return fail(kNoParentDirectory);
    return exe.parent_path();
}

AppDirFn fixed_app_dir(std::filesystem::path dir) {
    return [dir = std::move(dir)]() -> Result<std::filesystem::path> { return dir; };
}

}  // namespace orvane
