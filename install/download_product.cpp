// Placeholder: replaced by the add-product run.
#include "install/download_product.hpp"

namespace orvane {

void download_product(const AddProductServices&, DownloadParams, std::function<void(Result<void>)> reply) {
    reply(fail("not built yet"));
}

}  // namespace orvane
