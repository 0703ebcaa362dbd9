#pragma once
// The demo vendor's catalog: products, the purchase keys that unlock them and
// their archive parts, built in memory at start-up.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::demo {

// How the download-info service answers for a key.
enum class KeyBehaviour {
    normal,
    refused,        // download-info answers 401
    unavailable,    // download-info answers 503
    broken_part,    // the product's last part answers 404
    unreadable,     // download-info answers 200 with a record lacking download_count
    slow,           // every part waits a while before it is sent, so progress can be watched
};

// One archive part: either bytes in memory or a file served from disk.
struct Part {
    std::shared_ptr<const std::string> bytes;
    std::filesystem::path file;
};

struct Product {
    std::string id;           // URL-safe identifier, also the product-info member name
    std::string name;         // product_name: the folder the installer creates
    std::string tag;          // "sdk", "plugin" or "booster"
    std::string file_name;    // the archive name the cover picture is stored under
    std::string specs;
    std::string description;
    std::string release_date;
    std::string size;         // shown by the page before the download, as the installer will record it
    std::vector<Part> parts;
};

struct PurchaseKey {
    std::vector<std::string> product_ids;  // product-info lists them all; download-info uses the first
    KeyBehaviour behaviour = KeyBehaviour::normal;
};

struct Catalog {
    std::map<std::string, Product> products;  // by id
    std::map<std::string, PurchaseKey> keys;  // by purchase key
};

// The built-in sample products and their keys.
[[nodiscard]] Catalog build_demo_catalog();

// Adds one product "Big Bundle" (key "DEMO-BIG") whose parts are the *.zip
// files of `dir` in name order, served from disk. Throws on an unreadable folder.
void add_catalog_dir(Catalog& catalog, const std::filesystem::path& dir);

}  // namespace orvane::demo
