// Placeholder: replaced by the archive extraction.
#include "install/unzip.hpp"

namespace orvane {

Result<void> unzip_bytes_to_dir(std::vector<unsigned char>, const std::filesystem::path&) { return fail("not built yet"); }

}  // namespace orvane
