/*
 * Checks the path and system queries of platform. parentDirectory is checked against a table of
 * paths, and installRoot must be the parent of whatever folder the process stands in. The report
 * for this system is checked as well. The working-directory test moves the whole process into a
 * temporary folder and back, so nothing else may rely on the current directory while it runs.
 */
#include "platform/Environment.h"

#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace
{

struct ParentCase : testsupport::Row
{
    const char* path;
    const char* parent;
};

class ParentDirectoryTest : public testing::TestWithParam<ParentCase>
{
};

TEST_P(ParentDirectoryTest, DropsTheLastElement)
{
    EXPECT_EQ(platform::parentDirectory(GetParam().path), GetParam().parent);
}

// A trailing separator is ignored before the last element is dropped, a folder just below the root
// gives "/", the root gives itself, and a name with no separator gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParentDirectoryTest,
    testing::Values(ParentCase{"nested folder", "/opt/velorin/Launcher", "/opt/velorin"},
                    ParentCase{"trailing separator", "/opt/velorin/Launcher/", "/opt/velorin"},
                    ParentCase{"folder below the root", "/Launcher", "/"},
                    ParentCase{"the root stays", "/", "/"}, ParentCase{"no separator", "Launcher", ""}),
    testsupport::RowName());

TEST(Environment, InstallRootIsTheParentOfTheWorkingDirectory)
{
    testsupport::TempDir root;
    const auto launcherDir = std::filesystem::path(root.path()) / "Launcher";
    std::filesystem::create_directory(launcherDir);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(launcherDir);

    const std::string cwd = platform::currentDirectory();
    const std::string installRoot = platform::installRoot();
    // The process is moved back before anything is compared, so it never stays inside the
    // temporary folder that root later stands for.
    std::filesystem::current_path(before);

    // Both sides are made canonical, so a symbolic link in the temporary path cannot make the same
    // folder compare unequal.
    EXPECT_EQ(std::filesystem::canonical(cwd), std::filesystem::canonical(launcherDir));
    EXPECT_EQ(std::filesystem::canonical(installRoot), std::filesystem::canonical(root.path()));
}

TEST(Environment, ReportsA64BitCapableSystemAndNoKnownWindowsRelease)
{
    EXPECT_TRUE(platform::is64BitCapable());
    EXPECT_EQ(platform::windowsVersionIndex(), 6);
}

} // namespace
