// The embedded page table: the lookup with its fallback, the MIME types, and
// a round trip of the real generated table against the folder it came from.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/assets/asset_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

// A small table built the way the generator builds one: compressed bytes,
// sorted by path.
class Fixture {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;
    explicit Fixture(Files files) {
        std::ranges::sort(files);
        for (auto& [path, body] : files) {
            std::string packed(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
            std::size_t size = packed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                  reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(packed.data()));
            packed.resize(size);
            store_.push_back({path, std::move(packed), body.size()});
        }
        for (const auto& s : store_) {
            table_.push_back({s.path, {reinterpret_cast<const unsigned char*>(s.packed.data()), s.packed.size()}, s.size});
        }
    }
    std::span<const EmbeddedAsset> table() const { return table_; }

private:
    struct Stored {
        std::string path, packed;
        std::size_t size;
    };
    std::vector<Stored> store_;
    std::vector<EmbeddedAsset> table_;
};

const Fixture& page() {
    static const Fixture f(Fixture::Files{
        {"/index.html", "<html>index</html>"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/docs.html", "docs page"},
        {"/guide/index.html", "guide"},
        {"/assets/index-DLEAnkRs.js", "console.log(1)"},
        {"/assets/montserrat-latin-400-normal-abc.woff2", std::string("wOF2\0\x01\xff", 7)},
        {"/favicon.svg", "<svg/>"},
    });
    return f;
}

TEST(AssetFallback, RequestsResolveInOrder) {
    struct Case {
        const char* request;
        const char* served;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"},
        {"/assets/index-DLEAnkRs.js", "/assets/index-DLEAnkRs.js"},
        {"/about", "/about.html"},               // path + ".html"
        {"/guide", "/guide/index.html"},         // path + "/index.html"
        {"/guide/", "/guide/index.html"},        // a trailing slash is the folder
        {"/docs", "/docs.html"},                 // ".html" wins over "/index.html"
        {"/library", "/index.html"},             // a page route on reload
        {"/free-audio-bundles", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"index.html", "/index.html"},           // no leading slash
        {"/assets/gone.js", "/index.html"},      // a missing file falls back too
        {"/INDEX.HTML", "/index.html"},          // lookups are exact; this is a miss
        {"/index.html/", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto* hit = resolve_asset(page().table(), c.request);
        ASSERT_NE(hit, nullptr) << c.request;
        EXPECT_EQ(hit->path, c.served) << c.request;
    }
}

TEST(AssetFallback, ServesDecompressedBytesWithType) {
    auto served = serve_from(page().table(), "/library");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_EQ(served->body, "<html>index</html>");
    EXPECT_EQ(served->mime_type, "text/html; charset=utf-8");

    auto font = serve_from(page().table(), "/assets/montserrat-latin-400-normal-abc.woff2");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->body, std::string("wOF2\0\x01\xff", 7));  // binary bytes survive, NUL included
    EXPECT_EQ(font->mime_type, "font/woff2");
}

TEST(AssetFallback, NoIndexMeansNothingToServe) {
    Fixture bare(Fixture::Files{{"/app.js", "x"}});
    EXPECT_EQ(resolve_asset(bare.table(), "/app.js")->path, "/app.js");
    EXPECT_EQ(resolve_asset(bare.table(), "/library"), nullptr);
    EXPECT_FALSE(serve_from(bare.table(), "/library"));
    EXPECT_FALSE(serve_from({}, "/index.html"));
}

TEST(AssetFallback, DamagedDataIsNotServed) {
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    const EmbeddedAsset damaged[] = {{"/index.html", junk, 10}};
    EXPECT_FALSE(decompress(damaged[0]));
    EXPECT_FALSE(serve_from(damaged, "/"));

    // Valid data whose recorded size is wrong is damaged as well.
    const auto& good = *find_asset(page().table(), "/about.html");
    const EmbeddedAsset wrong_size[] = {{"/index.html", good.brotli, good.size + 1}};
    EXPECT_FALSE(decompress(wrong_size[0]));
}

TEST(MimeTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-DLEAnkRs.js", "text/javascript; charset=utf-8"},
        {"/assets/index-4wqC7LNN.css", "text/css; charset=utf-8"},
        {"/assets/ORVLogo-DEpixKMf.png", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/a.woff", "font/woff"},
        {"/a.woff2", "font/woff2"},
        {"/Orvane_Logo_Anim_1.0.riv", "application/octet-stream"},
        {"/photo.JPG", "image/jpeg"},
        {"/data.json", "application/json"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},  // a dot in a folder name is no extension
        {"/weird.", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

// The generated table must hold exactly the files of the folder it was made
// from, byte for byte: this catches escaping slips in the generator.
TEST(EmbeddedTable, MatchesThePageFolder) {
    namespace fs = std::filesystem;
    const fs::path root = ORVANE_TEST_PAGE_DIR;
    std::vector<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) on_disk.push_back("/" + item.path().lexically_relative(root).generic_string());
    }
    std::ranges::sort(on_disk);

    std::vector<std::string> embedded;
    for (const auto& asset : embedded_assets()) {
        embedded.emplace_back(asset.path);
        auto body = decompress(asset);
        ASSERT_TRUE(body) << body.error();
        const auto on_file = testing::read_file(root / fs::path(asset.path).relative_path());
        EXPECT_TRUE(*body == on_file) << asset.path << ": " << body->size() << " bytes embedded, " << on_file.size()
                                      << " on disk";
    }
    EXPECT_EQ(embedded, on_disk);
    EXPECT_TRUE(std::ranges::is_sorted(embedded));

    auto start = serve_asset("/index.html");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->path, "/index.html");
}

}  // namespace
}  // namespace orvane
