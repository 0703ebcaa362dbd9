#pragma once
// Deleting a product folder, and the guards that keep a deletion from
// taking the user's data with it: a folder is not deleted when it is a
// file system's root, or when it is, or holds, a folder that must survive
// (the home folder, the program's own folder, another product's folder).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// The entry that deleting `install_path` would remove: every symbolic link
// above the last component resolved, the last component itself kept as it
// is (a link there is removed, never followed). Nothing when the path is
// empty, not absolute, or its folder cannot be resolved (so nothing exists
// to delete).
[[nodiscard]] std::optional<std::filesystem::path> removal_target(const std::string& install_path);

// Whether `target` (from removal_target) may be deleted without taking any
// of `keep` with it. Relative or empty entries of `keep` are not places and
// are passed over.
[[nodiscard]] bool removal_allowed(const std::filesystem::path& target, const std::vector<std::filesystem::path>& keep);

// The home folder, from $HOME and from the user database.
[[nodiscard]] std::vector<std::filesystem::path> home_folders();

// Deletes `target` and everything below it, working relative to open
// folder descriptors and never following a symbolic link, so that a link
// swapped in while the deletion runs cannot send it elsewhere. Errors are
// ignored: whatever can be removed is removed.
void remove_tree(const std::filesystem::path& target);

}  // namespace orvane
