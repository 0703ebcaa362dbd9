// Placeholder until the page is embedded: no assets.
#include "shell/assets/embedded_assets.hpp"

namespace orvane {

std::optional<ServedAsset> serve_asset(std::string_view) { return std::nullopt; }

}  // namespace orvane
