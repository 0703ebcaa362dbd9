#pragma once
// The library store: config.json beside the executable, the file being the
// master copy. Every change reads the file afresh, applies the change,
// rewrites the file whole and reads it back.

#include <filesystem>
#include <string>
#include <unordered_map>

#include "base/app_dir.hpp"
#include "base/result.hpp"

namespace orvane {

// One installed product. Members are written in this order.
struct InstalledProduct {
    std::string install_path;
    std::string product_name;
    std::string product_key;
    std::string image_path;
    std::string tag;
    std::string size;
    std::string specs;
    std::string description;
    std::string release_date;

    bool operator==(const InstalledProduct&) const = default;
};

using ProductLibrary = std::unordered_map<std::string, InstalledProduct>;

class RuntimeSetting {
public:
    explicit RuntimeSetting(AppDirFn app_dir, ProductLibrary library = {});

    // `new` of the store: creates the default file on first start, otherwise
    // loads it. (Named new_ because `new` is reserved.)
    [[nodiscard]] static Result<RuntimeSetting> new_(AppDirFn app_dir);

    [[nodiscard]] Result<RuntimeSetting> load_config() const;

    // The nine values of one product; the record's key is its product_key.
    [[nodiscard]] Result<void> save_new_product(const std::filesystem::path& install_path, std::string product_name,
                                                std::string product_key, const std::filesystem::path& image_path,
                                                std::string tag, std::string size, std::string specs,
                                                std::string description, std::string release_date);
    [[nodiscard]] Result<void> save_new_install_path(const std::string& product_key, const std::string& new_install_path);
    [[nodiscard]] Result<void> delete_product(const std::string& product_key);

    const ProductLibrary& product_library() const { return product_library_; }
    const AppDirFn& app_dir() const { return app_dir_; }

private:
    AppDirFn app_dir_;
    ProductLibrary product_library_;
};

// Compact JSON of a library (the reply of get_library): members of each
// record in the order above, UTF-8 unescaped, "/" unescaped.
[[nodiscard]] std::string library_to_compact_json(const ProductLibrary& library);

}  // namespace orvane
