// Placeholder: replaced by the library store.
#include "installer_context/settings.hpp"

namespace orvane {

RuntimeSetting::RuntimeSetting(AppDirFn app_dir, ProductLibrary library)
    : app_dir_(std::move(app_dir)), product_library_(std::move(library)) {}

Result<RuntimeSetting> RuntimeSetting::new_(AppDirFn app_dir) { return RuntimeSetting(std::move(app_dir)); }
Result<RuntimeSetting> RuntimeSetting::load_config() const { return RuntimeSetting(app_dir_); }
Result<void> RuntimeSetting::save_new_product(const std::filesystem::path&, std::string, std::string,
                                              const std::filesystem::path&, std::string, std::string, std::string,
                                              std::string, std::string) {
    return fail("not built yet");
}
Result<void> RuntimeSetting::save_new_install_path(const std::string&, const std::string&) { return fail("not built yet"); }
Result<void> RuntimeSetting::delete_product(const std::string&) { return fail("not built yet"); }
std::string library_to_compact_json(const ProductLibrary&) { return "{}"; }

}  // namespace orvane
