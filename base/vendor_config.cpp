/*
 * Fills a VendorConfig from the build's ORVANE_* macros and turns one into the camelCase object
 * the page receives.
 */
#include "base/vendor_config.hpp"

#include "orvane_build_config.hpp"

namespace orvane {

VendorConfig build_vendor_config() {
    // Designated initialisers must follow the members' declared order.
    return VendorConfig{
        .product_info_url = ORVANE_PRODUCT_INFO_URL,
        .download_info_url = ORVANE_DOWNLOAD_INFO_URL,
        .latest_version_url = ORVANE_LATEST_VERSION_URL,
        .free_bundles_url = ORVANE_FREE_BUNDLES_URL,
        .shop_url = ORVANE_SHOP_URL,
        .site_url = ORVANE_SITE_URL,
    };
}

nlohmann::json to_page_config(const VendorConfig& vendor) {
    // Every address except download_info_url goes to the page.
    return {
        {"productInfoUrl", vendor.product_info_url},
        {"latestVersionUrl", vendor.latest_version_url},
        {"freeBundlesUrl", vendor.free_bundles_url},
        {"shopUrl", vendor.shop_url},
        {"siteUrl", vendor.site_url},
    };
}

}  // namespace orvane
