// Extracts the input into a private temporary folder, then empties it.
// Whatever the input, nothing may be written outside that folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/unzip.hpp"
#include "install/zip/zip_archive.hpp"

namespace fs = std::filesystem;

namespace {

// <tmp>/orvane-fuzz-XXXXXX/target: the parent stays empty, so anything that
// lands beside the target is an escape.
const fs::path& folders() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] { std::error_code ec; fs::remove_all(folders(), ec); });
        return fs::path(pattern);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Skip archives that declare more than the disk should take per input;
    // the reader keeps them honest, but writing gigabytes only slows the run.
    if (auto archive = orvane::zip::Archive::open({data, size})) {
        std::uint64_t declared = 0;
        for (std::size_t i = 0; i < archive->size(); ++i) declared += archive->info(i).uncompressed_size;
        if (declared > (64u << 20)) return 0;
    }
    const fs::path target = folders() / "target";
    (void)orvane::unzip_bytes_to_dir(std::span<const unsigned char>(data, size), target);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folders(), ec))
        if (e.path() != target) std::abort();  // written outside the target
    fs::remove_all(target, ec);
    return 0;
}
