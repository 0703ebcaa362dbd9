#pragma once
// unzip_bytes_to_dir: writes every entry of an in-memory ZIP archive into a
// folder, in central-directory order, stopping at the first error.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace orvane {

namespace zip {
class CoreShare;
}

// The archive is owned by the call and freed when it ends.
[[nodiscard]] Result<void> unzip_bytes_to_dir(std::vector<unsigned char> archive, const std::filesystem::path& target);

// The same for an archive that the caller keeps (a mapped file, say).
[[nodiscard]] Result<void> unzip_bytes_to_dir(std::span<const unsigned char> archive, const std::filesystem::path& target);

// The same on a given share of cores (the others use the machine's): the
// extraction waits for a core, and borrows idle ones to decode entries side
// by side, while writing them strictly in archive order.
[[nodiscard]] Result<void> unzip_bytes_to_dir(std::span<const unsigned char> archive, const std::filesystem::path& target,
                                              zip::CoreShare& cores);

}  // namespace orvane
