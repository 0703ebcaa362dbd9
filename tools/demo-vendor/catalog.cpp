/*
 * Builds the demo vendor's catalog. Each sketch becomes a product whose parts are ZIP archives
 * made in memory from a generated cover, read-me, WAV sounds and XML presets. Purchase keys name
 * one or two products, some with a behaviour attached. add_catalog_dir can then add or replace one
 * product whose parts are archive files on disk. Seeds are handed out in sketch order, so every
 * build yields the same bytes.
 */
#include "tools/demo-vendor/catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "install/product_record.hpp"
#include "tools/demo-vendor/sample_media.hpp"
#include "tools/zipwrite/zip_writer.hpp"

namespace orvane::demo {

namespace {

using zipwrite::Entry;
using zipwrite::Method;

// What goes into one product before it is cut into parts.
struct Sketch {
    std::string id, name, tag, specs, description, release_date;
    int parts;
    std::vector<Method> methods;  // method of each part, cycled
    int sounds_per_part;
    int presets_per_part;
};

// Part 0 adds a cover and a read-me, and every part adds its sounds and presets. Numbering
// continues across parts: with 8 sounds per part, part 1's first sound has n = 1 × 8 + 0 + 1 = 9.
Product make_product(const Sketch& s, std::uint32_t seed) {
    Product p{.id = s.id, .name = s.name, .tag = s.tag, .file_name = s.id + ".zip", .specs = s.specs,
              .description = s.description, .release_date = s.release_date};
    std::uint64_t unpacked = 0;
    for (int part = 0; part < s.parts; ++part) {
        // Part methods cycle through the list: tape-saturator's three parts use lzma, deflate and
        // zstd in turn, and cinematic-textures' fourth part is stored.
        const Method method = s.methods[static_cast<std::size_t>(part) % s.methods.size()];
        // The LZMA family is slow on noisy audio, which would make start-up
        // slow; such parts keep it for their texts and take zstd for sounds.
        const bool lzma_family = method == Method::lzma || method == Method::xz;
        const Method sound_method = lzma_family ? Method::zstd : method;
        std::vector<Entry> entries;
        if (part == 0) {
            // The cover sits at the top of the product folder; it is already
            // compressed, so it is stored as it is.
            entries.push_back({.name = "CoverImage.jpg", .data = cover_jpeg(seed), .method = Method::stored});
            entries.push_back({.name = "Read Me.txt",
                               .data = s.name + "\n\n" + s.description + "\n\nSpecs: " + s.specs + "\nReleased: " + s.release_date + "\n",
                               .method = method});
        }
        // Presets go under Kits/ for sdk products, Presets/ for plugins and Chains/ for any other
        // tag.
        const std::string folder = s.tag == "sdk" ? "Kits/" : s.tag == "plugin" ? "Presets/" : "Chains/";
        for (int i = 0; i < s.sounds_per_part; ++i) {
            const int n = part * s.sounds_per_part + i + 1;
            char name[96];
            std::snprintf(name, sizeof name, "Samples/%s %02d.wav", s.tag == "sdk" ? "One Shot" : "Demo Loop", n);
            // The first tone argument is always a multiple of 55 from 55 to 660, and the second is
            // one of 250, 340, 430, 520 or 610.
            entries.push_back({.name = name,
                               .data = tone_wav(55.0 * (1 + (seed + n) % 12), 250 + 90 * (n % 5), seed * 31 + n),
                               .method = sound_method});
        }
        for (int i = 0; i < s.presets_per_part; ++i) {
            const int n = part * s.presets_per_part + i + 1;
            char preset[64];
            std::snprintf(preset, sizeof preset, "Preset %02d", n);
            entries.push_back({.name = folder + preset + ".xml", .data = preset_xml(s.name, preset, seed * 7 + n), .method = method});
        }
        // Sums the uncompressed entry sizes of every part, so the shown size reflects extracted
        // contents rather than archive bytes.
        for (const Entry& e : entries) unpacked += e.data.size();
        // The LZMA family's default presets take a large dictionary per entry,
        // for no gain on files this small.
        const zipwrite::Options options{.level = lzma_family ? 1 : -1};
        // Each part's archive is built once and held as shared read-only bytes.
        p.parts.push_back({.bytes = std::make_shared<const std::string>(zipwrite::write_zip(entries, options))});
    }
    p.size = size_text(unpacked);
    return p;
}

}  // namespace

Catalog build_demo_catalog() {
    const std::vector<Sketch> sketches = {
        {"analog-drums-sdk", "Analog Drums SDK", "sdk", "24-bit / 44.1 kHz WAV, 32 one-shots",
         "Punchy analog drum hits recorded through a vintage console.", "2024-03-14", 2,
         {Method::deflate, Method::bzip2}, 8, 4},
        {"cinematic-textures", "Cinematic Textures", "sdk", "24-bit / 44.1 kHz WAV, 48 loops",
         "Evolving pads and drones for film and game scores.", "2023-11-02", 4,
         {Method::deflate, Method::zstd, Method::xz, Method::stored}, 6, 2},
        {"tape-saturator", "Tape Saturator", "plugin", "VST3 / AU / AAX, 64-bit",
         "Warm tape saturation with wow, flutter and hiss controls.", "2024-06-01", 3,
         {Method::lzma, Method::deflate, Method::zstd}, 2, 10},
        {"vocal-chain-booster", "Vocal Chain Booster", "booster", "Preset chain for stock plug-ins",
         "A ready vocal chain: de-esser, compressor, EQ and plate reverb.", "2022-09-20", 1,
         {Method::deflate}, 2, 12},
        {"bass-booster", "Bass Booster", "booster", "Preset chain for stock plug-ins",
         "Sub and mid-bass enhancement chains for modern mixes.", "2023-01-05", 2,
         {Method::xz, Method::stored}, 3, 6},
    };
    Catalog catalog;
    std::uint32_t seed = 1;
    // Seeds 1 to 5 follow sketch order.
    for (const Sketch& s : sketches) catalog.products.emplace(s.id, make_product(s, seed++));

    // Keys without a behaviour are ordinary purchases. The others each reuse an existing product
    // with one behaviour, and DEMO-TWO-PRODUCTS grants two products.
    catalog.keys = {
        {"DEMO-DRUMS", {{"analog-drums-sdk"}}},
        {"DEMO-TEXTURES", {{"cinematic-textures"}}},
        {"DEMO-TAPE", {{"tape-saturator"}}},
        {"DEMO-VOCAL", {{"vocal-chain-booster"}}},
        {"DEMO-BASS", {{"bass-booster"}}},
        {"DEMO-SLOW", {{"cinematic-textures"}, KeyBehaviour::slow}},
        {"DEMO-REFUSED", {{"analog-drums-sdk"}, KeyBehaviour::refused}},
        {"DEMO-UNAVAILABLE", {{"tape-saturator"}, KeyBehaviour::unavailable}},
        {"DEMO-BROKEN-PART", {{"cinematic-textures"}, KeyBehaviour::broken_part}},
        {"DEMO-UNREADABLE", {{"bass-booster"}, KeyBehaviour::unreadable}},
        {"DEMO-TWO-PRODUCTS", {{"analog-drums-sdk", "tape-saturator"}}},
    };
    return catalog;
}

void add_catalog_dir(Catalog& catalog, const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".zip") files.push_back(entry.path());
    // Sorting by path gives the parts a stable order, since directory iteration order is
    // unspecified.
    std::sort(files.begin(), files.end());
    if (files.empty()) throw std::runtime_error("no .zip files in " + dir.string());
    Product p{.id = "big-bundle", .name = "Big Bundle", .tag = "sdk", .file_name = "big-bundle.zip",
              .specs = "Served from " + std::to_string(files.size()) + " archive files",
              .description = "A large product for measuring additions.", .release_date = "2025-01-01"};
    // Unlike the generated products, this size totals the archive files themselves, not their
    // extracted contents.
    std::uint64_t total = 0;
    for (const auto& f : files) {
        total += std::filesystem::file_size(f);
        p.parts.push_back({.file = f});
    }
    p.size = size_text(total);
    // Calling this again replaces an earlier big-bundle and its DEMO-BIG key.
    catalog.products.insert_or_assign(p.id, std::move(p));
    catalog.keys.insert_or_assign("DEMO-BIG", PurchaseKey{{"big-bundle"}});
}

}  // namespace orvane::demo
