// Placeholder: replaced by the fixture writer.
#include "tools/zipwrite/zip_writer.hpp"

namespace orvane::zipwrite {

std::string write_zip(const std::vector<Entry>&, const Options&) { return {}; }

}  // namespace orvane::zipwrite
