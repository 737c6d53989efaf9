#include "platform/SingleInstanceLock.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

class SingleInstanceLockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_runtimeDir.path().empty());
        setenv("XDG_RUNTIME_DIR", m_runtimeDir.path().c_str(), 1);
    }

    testsupport::TempDir m_runtimeDir;
};

TEST_F(SingleInstanceLockTest, OnlyOneHolderAtATime)
{
    platform::SingleInstanceLock first("VelorinLauncher");
    platform::SingleInstanceLock second("VelorinLauncher");
    platform::SingleInstanceLock other("SomethingElse");

    EXPECT_EQ(first.path(), m_runtimeDir.path() + "/VelorinLauncher.lock");
    ASSERT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_TRUE(other.tryAcquire()) << "another key is another marker";

    first.release();
    EXPECT_TRUE(second.tryAcquire());
}

TEST_F(SingleInstanceLockTest, KilledHolderLeavesNoStaleMarker)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        platform::SingleInstanceLock lock("VelorinLauncher");
        const char held = lock.tryAcquire() ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    ASSERT_EQ(held, 'y');

    platform::SingleInstanceLock lock("VelorinLauncher");
    EXPECT_FALSE(lock.tryAcquire());

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock.tryAcquire());
}

TEST_F(SingleInstanceLockTest, SharedTempFolderKeepsOneMarkerPerUser)
{
    unsetenv("XDG_RUNTIME_DIR");
    platform::SingleInstanceLock lock("VelorinLauncher");
    EXPECT_EQ(lock.path(), "/tmp/VelorinLauncher-" + std::to_string(getuid()) + ".lock");
}

// A uid that no one on this machine uses.
constexpr uid_t kOtherUid = 4242;

// Runs `command` as kOtherUid (setpriv) to its end; true when it succeeded.
bool runAsOtherUser(const std::vector<std::string>& command)
{
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(kOtherUid),
                                  "--regid=" + std::to_string(kOtherUid), "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (std::string& rArg : argv)
        args.push_back(rArg.data());
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What someone else may have put at the lock's name in /tmp before the
// launcher came: it is neither followed nor written, and the launcher says
// which file is in its way instead of claiming that it runs already.
struct PlantedLockFile
{
    const char* name;
    // puts the thing at `path`; `decoy` is a file of ours a link may lead to
    std::function<bool(const std::string& path, const std::string& decoy)> plant;
    // what the refusal says about it
    const char* says;
    // a second uid is needed
    bool needsRoot;
};

std::ostream& operator<<(std::ostream& out, const PlantedLockFile& planted)
{
    return out << planted.name;
}

class PlantedLockFileTest : public testing::TestWithParam<PlantedLockFile>
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_decoyDir.path().empty());
        // outside a runtime folder, in the /tmp that every user shares; a key
        // of this process's own, so no launcher on the machine is touched
        m_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        unsetenv("XDG_RUNTIME_DIR");
        m_key = "VelorinPlantedLockTest-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        platform::SingleInstanceLock lock(m_key);
        struct stat info;
        if (lstat(lock.path().c_str(), &info) == 0)
            S_ISDIR(info.st_mode) ? rmdir(lock.path().c_str()) : unlink(lock.path().c_str());
        if (!m_runtime.empty())
            setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    }

    testsupport::TempDir m_decoyDir;
    std::string m_runtime;
    std::string m_key;
};

TEST_P(PlantedLockFileTest, IsRefusedAndNamed)
{
    const PlantedLockFile& planted = GetParam();
    if (planted.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    platform::SingleInstanceLock lock(m_key);
    ASSERT_EQ(lock.path(), "/tmp/" + m_key + "-" + std::to_string(getuid()) + ".lock");
    const std::string decoy = m_decoyDir.file("decoy");
    testsupport::writeFile(decoy, "precious");
    ASSERT_TRUE(planted.plant(lock.path(), decoy));

    EXPECT_FALSE(lock.tryAcquire());
    EXPECT_FALSE(lock.isHeld());
    EXPECT_NE(lock.refusal().find("The lock file " + lock.path()), std::string::npos) << lock.refusal();
    EXPECT_NE(lock.refusal().find(planted.says), std::string::npos) << lock.refusal();
    // nothing was written through it
    EXPECT_EQ(testsupport::readFile(decoy), "precious");
    EXPECT_NE(access((decoy + ".new").c_str(), F_OK), 0) << "a link was followed to make its target";
}

INSTANTIATE_TEST_SUITE_P(
    SharedTempFolder, PlantedLockFileTest,
    testing::Values(PlantedLockFile{"a link to a file of ours",
                                    [](const std::string& path, const std::string& decoy)
                                    { return symlink(decoy.c_str(), path.c_str()) == 0; },
                                    "is a symbolic link", false},
                    PlantedLockFile{"a link that leads nowhere yet",
                                    [](const std::string& path, const std::string& decoy)
                                    { return symlink((decoy + ".new").c_str(), path.c_str()) == 0; },
                                    "is a symbolic link", false},
                    PlantedLockFile{"a folder",
                                    [](const std::string& path, const std::string&)
                                    { return mkdir(path.c_str(), 0700) == 0; },
                                    "is not a plain file", false},
                    // a real process of another user makes it, as it would in /tmp
                    PlantedLockFile{"a file another user made",
                                    [](const std::string& path, const std::string&) {
                                        return runAsOtherUser({"sh", "-c", "umask 077 && : > \"$0\"", path});
                                    },
                                    "belongs to another user (uid 4242)", true},
                    PlantedLockFile{"a file of ours given to another user",
                                    [](const std::string& path, const std::string&)
                                    {
                                        testsupport::writeFile(path, "");
                                        return chown(path.c_str(), kOtherUid, kOtherUid) == 0;
                                    },
                                    "belongs to another user (uid 4242)", true}),
    [](const testing::TestParamInfo<PlantedLockFile>& info)
    {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(SingleInstanceLockTest, AHeldMarkerIsNoRefusal)
{
    platform::SingleInstanceLock first("VelorinLauncher");
    platform::SingleInstanceLock second("VelorinLauncher");
    ASSERT_TRUE(first.tryAcquire());
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_EQ(second.refusal(), "") << "another launcher runs: that is what the user is told";
}

} // namespace
