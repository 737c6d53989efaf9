#include "platform/SingleInstanceLock.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

} // namespace
