// The demo vendor's catalog, added end to end: every product that its keys
// sell must download, extract (all its compression methods) and record, and
// its special keys must fail the way the README says.

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/install/run_support.hpp"
#include "tools/demo-vendor/catalog.hpp"
#include "tools/demo-vendor/vendor_server.hpp"

namespace orvane::testing {
namespace {

class DemoVendor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(vendor.bind(0), 0);
        thread = std::thread([this] { vendor.run(); });
    }
    void TearDown() override {
        vendor.stop();
        thread.join();
    }

    demo::VendorServer vendor{demo::build_demo_catalog(), {}};
    std::thread thread;
    Installation inst;
};

TEST_F(DemoVendor, EveryProductOnSaleIsAdded) {
    const auto catalog = demo::build_demo_catalog();
    const auto services = inst.services(vendor.base_url() + "api/download-info");
    std::set<std::string> tags;
    for (const char* key : {"DEMO-DRUMS", "DEMO-TEXTURES", "DEMO-TAPE", "DEMO-VOCAL", "DEMO-BASS"}) {
        auto result = add_product(services, {key, key, (inst.root / "Library").string()});
        ASSERT_TRUE(result) << key << ": " << result.error();
        const demo::Product& product = catalog.products.at(catalog.keys.at(key).product_ids.front());
        const auto record = inst.record(product.id);
        ASSERT_TRUE(record) << key;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(record->install_path) / "Samples")) << key;
        EXPECT_EQ(read_file(record->image_path).substr(0, 3), "\xFF\xD8\xFF") << "a JPEG cover for " << key;
        EXPECT_EQ(progress_values(inst.events.of(key)).size(), 2 * product.parts.size());
        tags.insert(record->tag);
    }
    EXPECT_EQ(tags, (std::set<std::string>{"sdk", "plugin", "booster"}));
}

TEST_F(DemoVendor, SpecialKeysFailAsDocumented) {
    const auto services = inst.services(vendor.base_url() + "api/download-info");
    const struct {
        const char* key;
        std::string error_start;
    } cases[] = {
        {"DEMO-REFUSED", "Download was refused"},
        {"NO-SUCH-KEY", "Download was refused"},
        {"DEMO-UNAVAILABLE", "Something went wrong"},
        {"DEMO-UNREADABLE", "missing field `download_count`"},
        {"DEMO-BROKEN-PART", "Failed to download " + vendor.base_url() + "parts/cinematic-textures/5.zip: HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        auto result = add_product(services, {c.key, c.key, (inst.root / "Library").string()});
        ASSERT_FALSE(result) << c.key;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.key << ": " << result.error();
        // The broken product's other parts run on detached and may report
        // after the end; the end itself is reported once.
        int done = 0;
        for (const Event& e : inst.events.of(c.key)) done += e.name == "done_adding_product";
        EXPECT_EQ(done, 1) << c.key;
    }
}

}  // namespace
}  // namespace orvane::testing
