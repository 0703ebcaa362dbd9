#pragma once
// The library store: config.json beside the executable, the file being the
// master copy. Every change reads the file afresh, applies the change,
// rewrites the file whole and reads it back.
//
// A rewrite never leaves a partly written library behind: the new text goes
// to a sibling temporary file that is flushed and renamed over config.json.
// A change that finds a library it cannot read (a file that is not JSON, or
// a product_library that is not made of complete records) first keeps the
// old file aside as config.json.unreadable-<time>, then starts from the
// empty library.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/app_dir.hpp"
#include "base/result.hpp"
#include "installer_context/file_calls.hpp"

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

inline constexpr const char* kConfigFileName = "config.json";

class RuntimeSetting {
public:
    explicit RuntimeSetting(AppDirFn app_dir, ProductLibrary library = {}, FileCalls calls = {});

    // `new` of the store: creates the default file on first start, otherwise
    // loads it. (Named new_ because `new` is reserved.) A file that is not
    // JSON starts an empty library and is left as it is until the next
    // change keeps it aside; a file that cannot be opened fails with
    // "Failed to open config file: " and the system's reason.
    [[nodiscard]] static Result<RuntimeSetting> new_(AppDirFn app_dir, FileCalls calls = {});

    // Reads the file; never writes it.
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
    template <class Change>
    Result<void> change(Change&& apply);

    AppDirFn app_dir_;
    ProductLibrary product_library_;
    FileCalls calls_;
};

// Compact JSON of a library (the reply of get_library): members of each
// record in the order above, UTF-8 unescaped, "/" unescaped.
[[nodiscard]] std::string library_to_compact_json(const ProductLibrary& library);

// The whole settings file after a change: two-space indentation, `{}` for an
// empty object, no line break after the last brace.
[[nodiscard]] std::string settings_to_indented_json(const ProductLibrary& library);

// Text of a path's bytes: every maximal ill-formed UTF-8 sequence becomes
// one U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace orvane
