/*
 * Serves page paths from the generated table through serve_from's fallback lookup.
 */
#include "shell/assets/embedded_assets.hpp"

#include "shell/assets/asset_table.hpp"

namespace orvane {

std::optional<ServedAsset> serve_asset(std::string_view path) { return serve_from(embedded_assets(), path); }

}  // namespace orvane
