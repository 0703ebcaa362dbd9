#pragma once
// Addresses of the vendor's services and pages. Fixed when the program is
// built (CMake cache variables ORVANE_*_URL); the devserver may override
// them on its command line. The page receives them from the backend at load.

#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

struct VendorConfig {
    std::string product_info_url;   // the page looks a purchase key up here
    std::string download_info_url;  // the backend asks for the download record here
    std::string latest_version_url; // the page's update check
    std::string free_bundles_url;   // shown in a frame
    std::string shop_url;           // the vendor's shop page ("/shop")
    std::string site_url;           // the second domain: "/shop", "/eula", "/terms-conditions"
};

// The build's own addresses.
[[nodiscard]] VendorConfig build_vendor_config();

// What the page is handed at start-up.
[[nodiscard]] nlohmann::json to_page_config(const VendorConfig& vendor);

}  // namespace orvane
