// Finding shipped files: the first folder that has the file, and names that cannot leave it.

#include "platform/freedesktop/LinuxResources.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumerest::testing {
namespace {

using freedesktop::LinuxResources;
namespace fs = std::filesystem;

TEST(LinuxResources, TheFirstFolderWithARegularFileWins)
{
    TempFolder temp;
    const fs::path installed = temp.path() / "share";
    const fs::path built = temp.path() / "build";
    fs::create_directories(installed);
    fs::create_directories(built);
    TempFolder::write(built / "mascot.png", "png");
    TempFolder::write(built / "badge.png", "png");
    TempFolder::write(temp.path() / "secret.png", "not a resource");
    // A folder of that name is no resource; a link to a file is.
    fs::create_directories(installed / "badge.png");
    fs::create_symlink(built / "mascot.png", installed / "mascot.png");

    const LinuxResources resources({temp.path() / "missing", installed, built});
    EXPECT_EQ(resources.path("mascot", "png"), (installed / "mascot.png").string());
    EXPECT_EQ(resources.path("badge", "png"), (built / "badge.png").string());
    EXPECT_EQ(resources.path("mascot", "svg"), std::nullopt);
    for (const auto& [name, type] :
         {std::pair{"../secret", "png"}, std::pair{"..", "png"}, std::pair{"", "png"},
          std::pair{"mascot", ""}, std::pair{"mascot", "png/.."}}) {
        SCOPED_TRACE(std::string(name) + "." + type);
        EXPECT_EQ(resources.path(name, type), std::nullopt);
    }
}

TEST(LinuxResources, AProgramRunFromItsBuildFolderFindsTheMascot)
{
    const LinuxResources resources;
    const auto path = resources.path("mascot", "png");
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(fs::is_regular_file(*path));
}

} // namespace
} // namespace lumerest::testing
