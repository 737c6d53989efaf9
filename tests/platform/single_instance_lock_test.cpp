/*
 * Checks SingleInstanceLock, a per-key marker file that one holder at a time can acquire. The lock
 * ends when its holder's process dies, even by SIGKILL. LockPlaces picks the folder:
 * XDG_RUNTIME_DIR when set, else the user's own run-user folder, else a private folder under the
 * home, and a folder that is a link, another user's or writable by others is passed over or
 * refused with a message. When something is planted at the lock's name in a shared /tmp, the lock
 * must not follow it or write through it, and the refusal must name the file. Tests that need a
 * second uid are skipped unless run as root.
 */
#include "platform/SingleInstanceLock.h"

#include "tests/support/TableRow.h"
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
        // Locks made with the default places go to this fresh folder, so they never meet a
        // launcher running on the machine.
        setenv("XDG_RUNTIME_DIR", m_runtimeDir.path().c_str(), 1);
    }

    testsupport::TempDir m_runtimeDir;
};

// Two objects with the same key in one process still exclude each other, a different key is
// independent, and release lets the waiting one acquire.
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
    // The pipe makes the parent wait until the child has tried the lock and sent y or n.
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
        // pause keeps the child holding the lock until it is killed. _exit skips atexit handlers
        // and static destructors, so the forked copy of the test process does not run them.
        pause();
        _exit(0);
    }
    // With its own write end closed, a child that dies before writing makes the read return 0, not
    // hang.
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    ASSERT_EQ(held, 'y');

    platform::SingleInstanceLock lock("VelorinLauncher");
    EXPECT_FALSE(lock.tryAcquire());

    // SIGKILL gives the holder no chance to clean up, so the later acquire shows the lock ends
    // with the process.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock.tryAcquire());
}

// A uid that owns nothing of the test's: the files of "another user".
constexpr uid_t kNobody = 65534;

// mkdir's mode is cut by the umask, chmod's is not, so the folder ends with exactly mode.
bool makeFolder(const std::string& path, mode_t mode)
{
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
}

// lstat, so a link reports itself; type and permission bits are returned together, 0 when the path
// cannot be read.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & (S_IFMT | 07777) : 0;
}

// The places the lock's folder is chosen from, laid out in a folder of the
// test's: one standing for /run/user, a home, a runtime folder.
struct Machine
{
    testsupport::TempDir dir;
    std::string runtime() const { return dir.file("runtime"); }
    std::string runUserRoot() const { return dir.file("run-user"); }
    std::string runUser() const { return runUserRoot() + "/" + std::to_string(getuid()); }
    std::string home() const { return dir.file("home"); }
    std::string ownFolder() const { return home() + "/.cache/velorin-launcher"; }

    // An empty runtimeDir is how the rows say XDG_RUNTIME_DIR is not set.
    platform::LockPlaces places(bool bRuntimeSet) const
    {
        platform::LockPlaces places;
        places.uid = getuid();
        places.runtimeDir = bRuntimeSet ? runtime() : "";
        places.runUserRoot = runUserRoot();
        places.home = home();
        return places;
    }
};

struct LockPlaceRow : testsupport::Row
{
    bool runtimeSet; // XDG_RUNTIME_DIR
    std::function<bool(const Machine&)> layOut;
    // the folder the lock file goes to
    std::string (Machine::*folder)() const;
    // nullptr when the lock is taken; else what the refusal says of the folder
    const char* refused;
    // The row hands a folder to kNobody, which only root can do.
    bool needsRoot;
};

class LockPlaceTest : public testing::TestWithParam<LockPlaceRow>
{
};

// home and the run-user root are 0755, and elsewhere is the target of the planted links. The
// lock's path must already be chosen before tryAcquire. On success the file is 0600, and a made
// own folder is 0700. A refusal reads "The lock folder <folder> <refused>" and tells the user to
// remove it.
TEST_P(LockPlaceTest, GoesToAFolderOnlyTheUserCanWrite)
{
    const LockPlaceRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user";
    Machine machine;
    ASSERT_TRUE(makeFolder(machine.home(), 0755));
    ASSERT_TRUE(makeFolder(machine.runUserRoot(), 0755));
    ASSERT_TRUE(makeFolder(machine.dir.file("elsewhere"), 0700));
    ASSERT_TRUE(row.layOut(machine));

    platform::SingleInstanceLock lock("VelorinLauncher", machine.places(row.runtimeSet));
    const std::string folder = (machine.*row.folder)();
    EXPECT_EQ(lock.path(), folder + "/VelorinLauncher.lock");
    if (!row.refused)
    {
        ASSERT_TRUE(lock.tryAcquire()) << lock.refusal();
        EXPECT_EQ(modeOf(lock.path()), S_IFREG | 0600);
        if (folder == machine.ownFolder())
        {
            EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);
        }
        return;
    }
    EXPECT_FALSE(lock.tryAcquire());
    EXPECT_NE(lock.refusal().find("The lock folder " + folder + " " + row.refused), std::string::npos)
        << lock.refusal();
    EXPECT_NE(lock.refusal().find("Remove it"), std::string::npos) << lock.refusal();
    // nothing was made through a link
    EXPECT_NE(access(machine.dir.file("elsewhere/VelorinLauncher.lock").c_str(), F_OK), 0);
}

// A run-user folder that is unfit is passed over for the own folder, but an own folder that is
// unfit is refused, with nowhere further to go.
INSTANTIATE_TEST_SUITE_P(
    Rules, LockPlaceTest,
    testing::Values(
        LockPlaceRow{"XDG_RUNTIME_DIR set: in it", true,
                     [](const Machine& m) { return makeFolder(m.runtime(), 0700); }, &Machine::runtime,
                     nullptr, false},
        LockPlaceRow{"no XDG_RUNTIME_DIR, the user's own run user folder: in it", false,
                     [](const Machine& m) { return makeFolder(m.runUser(), 0700); }, &Machine::runUser,
                     nullptr, false},
        // as under cron, on a server where no one has logged in
        LockPlaceRow{"no XDG_RUNTIME_DIR, no run user folder: a folder of the user's own, made 0700", false,
                     [](const Machine&) { return true; }, &Machine::ownFolder, nullptr, false},
        LockPlaceRow{"a run user folder others can write is passed over", false,
                     [](const Machine& m) { return makeFolder(m.runUser(), 0777); }, &Machine::ownFolder,
                     nullptr, false},
        LockPlaceRow{"a run user folder of another user is passed over", false,
                     [](const Machine& m) {
                         return makeFolder(m.runUser(), 0700) &&
                                chown(m.runUser().c_str(), kNobody, kNobody) == 0;
                     },
                     &Machine::ownFolder, nullptr, true},
        LockPlaceRow{"the user's own folder, already there, is used", false,
                     [](const Machine& m)
                     { return makeFolder(m.home() + "/.cache", 0755) && makeFolder(m.ownFolder(), 0700); },
                     &Machine::ownFolder, nullptr, false},
        LockPlaceRow{"a link at the own folder's name is refused, not followed", false,
                     [](const Machine& m)
                     {
                         return makeFolder(m.home() + "/.cache", 0700) &&
                                symlink(m.dir.file("elsewhere").c_str(), m.ownFolder().c_str()) == 0;
                     },
                     &Machine::ownFolder, "is a symbolic link", false},
        LockPlaceRow{"another user's folder at the own folder's name is refused", false,
                     [](const Machine& m)
                     {
                         return makeFolder(m.home() + "/.cache", 0700) && makeFolder(m.ownFolder(), 0700) &&
                                chown(m.ownFolder().c_str(), kNobody, kNobody) == 0;
                     },
                     &Machine::ownFolder, "belongs to another user (uid 65534)", true},
        LockPlaceRow{"an own folder others can write is refused", false,
                     [](const Machine& m)
                     { return makeFolder(m.home() + "/.cache", 0700) && makeFolder(m.ownFolder(), 0777); },
                     &Machine::ownFolder, "can be written by other users", false}),
    testsupport::RowName());

// Without XDG_RUNTIME_DIR the lock was /tmp/<key>-<uid>.lock: a file another
// user put there first kept every launcher of this user from starting, and
// every scripted update ended with status 1, for as long as it stayed.
TEST(LockPlace, AFileAnotherUserPutAtTheOldTempNameNoLongerMatters)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    Machine machine;
    ASSERT_TRUE(makeFolder(machine.home(), 0755));
    // The pid makes the /tmp name this test's own, so no real launcher's file is touched.
    const std::string key = "VelorinOldTempNameTest-" + std::to_string(getpid());
    const std::string planted = "/tmp/" + key + "-" + std::to_string(getuid()) + ".lock";
    testsupport::writeFile(planted, "");
    // The destructor unlinks the planted file however the test ends, an early ASSERT return
    // included.
    struct Remove
    {
        std::string path;
        ~Remove() { unlink(path.c_str()); }
    } remove{planted};
    ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);

    platform::SingleInstanceLock lock(key, machine.places(false));
    EXPECT_TRUE(lock.tryAcquire()) << lock.refusal();
    // The lock goes to the own folder, and the old /tmp name plays no part.
    EXPECT_EQ(lock.path(), machine.ownFolder() + "/" + key + ".lock");
}

// A uid that no one on this machine uses.
constexpr uid_t kOtherUid = 4242;

// Runs `command` as kOtherUid (setpriv) to its end; true when it succeeded.
bool runAsOtherUser(const std::vector<std::string>& command)
{
    // --clear-groups drops the supplementary groups, so the child acts with the other uid and gid
    // alone.
    std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(kOtherUid),
                                  "--regid=" + std::to_string(kOtherUid), "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    // data() of the non-const strings gives the char* execvp needs; argv outlives args and the
    // exec.
    for (std::string& rArg : argv)
        args.push_back(rArg.data());
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        execvp(args[0], args.data());
        // A failed exec ends the child with 127, which the caller reads as failure.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Only a normal exit with status 0 counts as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What someone else may have put at the lock's name in a shared folder before the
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

// gtest prints a parameter through operator<< when there is one, so a failing row shows its name.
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
        // XDG_RUNTIME_DIR naming a folder that every user can write, the /tmp
        // they share; a key of this process's own, so no launcher on the
        // machine is touched
        m_places = platform::LockPlaces::ofThisProcess();
        // Every user can write in /tmp, which makes it the shared folder where another user can
        // plant something first.
        m_places.runtimeDir = "/tmp";
        m_key = "VelorinPlantedLockTest-" + std::to_string(getpid());
    }
    // Whatever ended at the lock's path, folder or file, is removed, so /tmp keeps nothing of the
    // test.
    void TearDown() override
    {
        platform::SingleInstanceLock lock(m_key, m_places);
        struct stat info;
        if (lstat(lock.path().c_str(), &info) == 0)
            S_ISDIR(info.st_mode) ? rmdir(lock.path().c_str()) : unlink(lock.path().c_str());
    }

    testsupport::TempDir m_decoyDir;
    platform::LockPlaces m_places;
    std::string m_key;
};

TEST_P(PlantedLockFileTest, IsRefusedAndNamed)
{
    const PlantedLockFile& planted = GetParam();
    if (planted.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    platform::SingleInstanceLock lock(m_key, m_places);
    // With runtimeDir set, the lock file sits directly in it.
    ASSERT_EQ(lock.path(), "/tmp/" + m_key + ".lock");
    const std::string decoy = m_decoyDir.file("decoy");
    testsupport::writeFile(decoy, "precious");
    ASSERT_TRUE(planted.plant(lock.path(), decoy));

    // Refused and not held, and the refusal names the file and says what is wrong with it.
    EXPECT_FALSE(lock.tryAcquire());
    EXPECT_FALSE(lock.isHeld());
    EXPECT_NE(lock.refusal().find("The lock file " + lock.path()), std::string::npos) << lock.refusal();
    EXPECT_NE(lock.refusal().find(planted.says), std::string::npos) << lock.refusal();
    // nothing was written through it
    EXPECT_EQ(testsupport::readFile(decoy), "precious");
    EXPECT_NE(access((decoy + ".new").c_str(), F_OK), 0) << "a link was followed to make its target";
}

INSTANTIATE_TEST_SUITE_P(
    SharedRuntimeFolder, PlantedLockFileTest,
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
                                        // sh gets the path as $0; umask 077 and ":" make an empty
                                        // file of mode 0600 owned by the other uid.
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
    // A lock that is merely held leaves the refusal empty, while every planted-file case above
    // carries text, which is how the two cases are told apart.
    EXPECT_EQ(second.refusal(), "") << "another launcher runs: that is what the user is told";
}

} // namespace
