// Placeholder: replaced by the library commands.
#include "library/library_commands.hpp"

namespace orvane {

Result<std::string> get_library(InstallerContext&) { return fail("not built yet"); }
bool validate_path(const std::string&) { return false; }
Result<std::string> read_image_file(const std::string&) { return fail("not built yet"); }
void open_folder(const std::string&, Launcher&) {}
Result<void> change_install_path(InstallerContext&, const ChangeInstallParams&) { return fail("not built yet"); }
Result<void> delete_installation(InstallerContext&, const DeleteParams&) { return fail("not built yet"); }

}  // namespace orvane
