// The library commands on a library of 1,000 products: get_library, a
// validate_path round over every product (what the page does every two
// seconds), and one change (save_new_install_path), which reads, rewrites,
// flushes and reads back the whole settings file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "library/library_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

constexpr int kProducts = 1000;

// A settings folder with 1,000 records whose product folders exist.
class Library {
public:
    // Builds the fixture: a unique temporary root, one product folder per record, and config.json
    // written from those records.
    Library() {
        std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        ProductLibrary library;
        for (int i = 0; i < kProducts; ++i) {
            const std::string key = "PRODUCT-" + std::to_string(100000 + i);
            const fs::path folder = root_ / "Products" / ("Sound Kit " + std::to_string(i));
            fs::create_directories(folder);
            // Tags cycle through sdk, plugin and booster with i mod 3; each description is padded
            // with 200 'x'.
            library[key] = {folder.string(),
                            "Sound Kit " + std::to_string(i),
                            key,
                            (root_ / "tmp" / (key + ".jpg")).string(),
                            i % 3 == 0 ? "sdk" : i % 3 == 1 ? "plugin" : "booster",
                            "512.25 MB",
                            "24-bit WAV, 44.1 kHz, 350 samples",
                            "A collection of drums, basses and textures for modern productions. " + std::string(200, 'x'),
                            "2024-03-15"};
            paths_.push_back(folder.string());
            keys_.push_back(key);
        }
        // The file is written before RuntimeSetting::new_ reads it, so the store gets its 1,000
        // records by reading the file.
        std::ofstream(root_ / "config.json", std::ios::binary) << settings_to_indented_json(library);
        auto store = RuntimeSetting::new_(fixed_app_dir(root_));
        // Fails the fixture unless the store loaded and holds exactly kProducts records.
        if (!store || store->product_library().size() != kProducts) throw std::runtime_error("bad fixture");
        // An optional, because the context can only be built once the store has loaded.
        context_.emplace(std::move(*store));
    }
    ~Library() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    InstallerContext& context() { return *context_; }
    const std::vector<std::string>& paths() const { return paths_; }
    const std::vector<std::string>& keys() const { return keys_; }
    uintmax_t file_size() const { return fs::file_size(root_ / "config.json"); }

private:
    fs::path root_;
    std::vector<std::string> paths_, keys_;
    std::optional<InstallerContext> context_;
};

// A function-local static: built once on first use, shared by all three benchmarks, and removed at
// program exit.
Library& library() {
    static Library instance;
    return instance;
}

void BM_GetLibrary(benchmark::State& state) {
    auto& lib = library();
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = get_library(lib.context());
        // Keeps the size of the last reply for the reply_bytes counter.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_ValidatePathAllProducts(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        int present = 0;
        // Adds validate_path's result for every folder; all the folders exist, so any total short
        // of kProducts fails the run.
        for (const auto& path : lib.paths()) present += validate_path(path);
        if (present != kProducts) state.SkipWithError("a product folder is missing");
    }
    // Items count single path checks, so the reported rate is per product.
    state.SetItemsProcessed(state.iterations() * kProducts);
}

void BM_SaveNewInstallPath(benchmark::State& state) {
    auto& lib = library();
    size_t i = 0;
    for (auto _ : state) {
        // Walks the keys in turn and passes each product the folder it was built with.
        const size_t n = i++ % lib.keys().size();
        auto changed = lib.context().with_library(
            [&](RuntimeSetting& s) { return s.save_new_install_path(lib.keys()[n], lib.paths()[n]); });
        if (!changed) state.SkipWithError(changed.error().c_str());
    }
    // The file's size after the last change.
    state.counters["file_bytes"] = static_cast<double>(lib.file_size());
}

// Units follow each benchmark's scale: microseconds for the reads and checks, milliseconds for the
// file rewrite.
BENCHMARK(BM_GetLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidatePathAllProducts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveNewInstallPath)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
