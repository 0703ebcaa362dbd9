// delete_installation: the record goes in every case; the folder goes when
// asked, links inside it are removed and never followed, and folders whose
// loss would take the user's data with them are left alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "library/folder_removal.hpp"
#include "library/library_commands.hpp"
#include "tests/support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets $HOME (and the working folder) for one test and puts them back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const fs::path& home, const fs::path& cwd) : cwd_(fs::current_path()) {
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home.c_str(), 1);
        fs::current_path(cwd);
    }
    ~ScopedEnvironment() {
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        else ::unsetenv("HOME");
        fs::current_path(cwd_);
    }

private:
    std::optional<std::string> old_home_;
    fs::path cwd_;
};

// A product folder with content, so that a survivor can be checked whole.
void fill(const fs::path& folder) {
    write_file(folder / "Samples" / "kick.wav", "kick");
    write_file(folder / "readme.txt", "read me");
}

bool filled(const fs::path& folder) {
    return read_file(folder / "Samples" / "kick.wav") == "kick" && read_file(folder / "readme.txt") == "read me";
}

// A program folder, a home folder and a products folder under one temp dir.
struct World {
    TempDir root;
    fs::path app = root / "bundle" / "bin";
    fs::path home = root / "users" / "me";
    fs::path products = root / "products";
    std::optional<InstallerContext> context;
    std::optional<ScopedEnvironment> environment;

    World() {
        fs::create_directories(app);
        fill(home);
        fill(products / "A");
        auto store = RuntimeSetting::new_(fixed_app_dir(app));
        EXPECT_TRUE(store) << store.error();
        context.emplace(std::move(*store));
        environment.emplace(home, root.path());
    }

    void add(const std::string& key, const fs::path& path) {
        auto saved = context->with_library([&](RuntimeSetting& s) {
            return s.save_new_product(path, key, key, "", "sdk", "1.00 MB", "", "", "");
        });
        ASSERT_TRUE(saved) << saved.error();
    }

    Result<void> remove(const std::string& install_path, const std::string& key = "a", bool delete_files = true) {
        return delete_installation(*context, {install_path, key, delete_files});
    }

    bool has(const std::string& key) {
        return context->inspect([&](const RuntimeSetting& s) { return s.product_library().contains(key); });
    }
};

TEST(DeleteInstallation, WithoutDeleteFilesOnlyTheRecordGoes) {
    World world;
    world.add("a", world.products / "A");
    ASSERT_TRUE(world.remove((world.products / "A").string(), "a", false));
    EXPECT_FALSE(world.has("a"));
    EXPECT_TRUE(filled(world.products / "A"));
}

TEST(DeleteInstallation, DeletesTheWholeTreeButNeverFollowsALink) {
    World world;
    const fs::path a = world.products / "A";
    fill(world.root / "outside");
    write_file(world.root / "outside.txt", "keep");
    fs::create_directories(a / "deep" / "deeper" / "deepest");
    write_file(a / "deep" / "deeper" / "deepest" / "f", "x");
    write_file(a / ".hidden", "x");
    fs::create_directory_symlink(world.root / "outside", a / "deep" / "to-outside-folder");
    fs::create_symlink(world.root / "outside.txt", a / "to-outside-file");
    fs::create_symlink(world.root / "nothing", a / "dangling");
    fs::create_directory_symlink(a, a / "deep" / "loop");
    world.add("a", a);

    ASSERT_TRUE(world.remove(a.string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(a)));
    EXPECT_FALSE(world.has("a"));
    EXPECT_TRUE(filled(world.root / "outside"));
    EXPECT_EQ(read_file(world.root / "outside.txt"), "keep");
}

TEST(DeleteInstallation, AnInstallPathThatIsALinkLosesOnlyTheLink) {
    World world;
    const fs::path link = world.products / "Link";
    for (const char* suffix : {"", "/"}) {
        fs::create_directory_symlink(world.products / "A", link);
        ASSERT_TRUE(world.remove(link.string() + suffix));
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << suffix;
        EXPECT_TRUE(filled(world.products / "A")) << suffix;
    }
}

TEST(DeleteInstallation, TheFolderAndTheRecordAreIndependent) {
    World world;
    world.add("a", world.products / "A");
    world.add("gone", world.products / "Gone");
    // A folder that no longer exists: the record still goes.
    ASSERT_TRUE(world.remove((world.products / "Gone").string(), "gone"));
    EXPECT_FALSE(world.has("gone"));
    // An unknown key: the folder goes and the library stays as it was.
    fill(world.products / "Orphan");
    const auto before = get_library(*world.context);
    ASSERT_TRUE(world.remove((world.products / "Orphan").string(), "unknown"));
    EXPECT_FALSE(fs::exists(world.products / "Orphan"));
    EXPECT_EQ(get_library(*world.context), before);
}

// Each row names a folder that must survive the deletion; the record goes
// and the reply is null in every case.
TEST(DeleteInstallation, FoldersHoldingTheUsersDataAreNeverDeleted) {
    struct Case {
        const char* what;
        std::string install_path;           // relative to the temp root unless absolute or empty
        std::string survivor;               // folder that must still be whole
        std::string other_record = "";      // install_path of a second product
        std::string home_link = "";         // $HOME given through this link
    };
    const Case cases[] = {
        {"empty path", "", "products/A"},
        {"relative path", "@products/A", "products/A"},
        {"the home folder", "users/me", "users/me"},
        {"the home folder with a trailing slash", "users/me/", "users/me"},
        {"an ancestor of the home folder", "users", "users/me"},
        {"an ancestor reached through ..", "products/A/../../users", "users/me"},
        {"the home folder reached through a link", "alias/me", "users/me"},
        {"the home folder named by a link in $HOME", "users/me", "users/me", "", "home-link"},
        {"the program's folder's ancestor", "bundle", "bundle/bin"},
        {"a folder holding another product", "products", "products/A", "products/A"},
        {"another product's own folder", "products/A", "products/A", "products/A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        fs::create_directory_symlink(world.root / "users", world.root / "alias");
        fill(world.root / "bundle" / "bin");
        if (!c.home_link.empty()) {
            fs::create_directory_symlink(world.home, world.root / c.home_link);
            ::setenv("HOME", (world.root / c.home_link).c_str(), 1);
        }
        world.add("a", world.products / "A");
        if (!c.other_record.empty()) world.add("b", world.root / c.other_record);

        std::string path = c.install_path;
        if (path.starts_with("@")) path = path.substr(1);
        else if (!path.empty()) path = (world.root / path).string();
        EXPECT_TRUE(world.remove(path));
        EXPECT_FALSE(world.has("a"));
        EXPECT_TRUE(filled(world.root / c.survivor));
    }
}

TEST(RemovalGuards, RootsAndTheUsersHomeAreRefused) {
    EXPECT_EQ(removal_target("/"), fs::path("/"));
    EXPECT_EQ(removal_target("//"), fs::path("/"));
    EXPECT_EQ(removal_target("/tmp/.."), fs::path("/"));
    EXPECT_FALSE(removal_allowed("/", {}));
    // A mount point is the root of its file system.
    EXPECT_FALSE(removal_allowed("/proc", {}));
    EXPECT_EQ(removal_target("relative/path"), std::nullopt);
    EXPECT_EQ(removal_target("/no/such/parent/x"), std::nullopt);

    // The user database's home counts even when $HOME says otherwise.
    TempDir elsewhere;
    ScopedEnvironment environment(elsewhere.path(), elsewhere.path());
    const auto homes = home_folders();
    ASSERT_EQ(homes.size(), 2u);
    EXPECT_EQ(homes[0], elsewhere.path());
    const fs::path database_home = homes[1];
    EXPECT_FALSE(removal_allowed(database_home, homes));
    EXPECT_FALSE(removal_allowed(database_home.parent_path(), homes));
    EXPECT_TRUE(removal_allowed(elsewhere / "Products" / "Kit", homes));
}

}  // namespace
}  // namespace orvane
