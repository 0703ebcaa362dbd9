// The record step: a product folder that cannot be measured fails the
// addition, but leaves the library lock usable for everything else.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/download_info.hpp"
#include "install/product_record.hpp"
#include "installer_context/installer_context.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

// Builds a chain of folders whose full path is longer than PATH_MAX, which
// even root cannot stat by name: the measurement fails with ENAMETOOLONG.
class TooDeepFolder {
public:
    explicit TooDeepFolder(const std::filesystem::path& top) : top_(top) {
        std::filesystem::create_directories(top);
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < 24 && fd >= 0; ++level) {
            ::mkdirat(fd, component().c_str(), 0777);
            const int next = ::openat(fd, component().c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            ++depth_;
        }
        if (fd >= 0) ::close(fd);
    }
    // Removes the chain from the bottom up through descriptors, since the
    // names are too long for path-based removal.
    ~TooDeepFolder() {
        for (int level = depth_; level > 0; --level) {
            int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY);
            for (int i = 0; i < level - 1 && fd >= 0; ++i) {
                const int next = ::openat(fd, component().c_str(), O_RDONLY | O_DIRECTORY);
                ::close(fd);
                fd = next;
            }
            if (fd >= 0) {
                ::unlinkat(fd, component().c_str(), AT_REMOVEDIR);
                ::close(fd);
            }
        }
    }

private:
    static std::string component() { return std::string(200, 'd'); }
    std::filesystem::path top_;
    int depth_ = 0;
};

TEST(SaveProductMetadata, AnUnmeasurableFolderFailsTheRunWithoutPoisoningTheLibrary) {
    testing::TempDir dir;
    auto setting = RuntimeSetting::new_(fixed_app_dir(dir.path()));
    ASSERT_TRUE(setting) << setting.error();
    InstallerContext state(std::move(*setting));

    const auto product = dir / "Deep Product";
    TooDeepFolder deep(product);
    DownloadInfo info;
    info.product_name = "Deep Product";
    info.product_key = "deep";

    auto saved = save_product_metadata(state, product, {}, info);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File name too long (os error 36)");
    EXPECT_FALSE(state.poisoned());
    EXPECT_TRUE(state.with_library([](RuntimeSetting& s) -> Result<void> { return s.delete_product("none"); }));
}

}  // namespace
}  // namespace orvane
