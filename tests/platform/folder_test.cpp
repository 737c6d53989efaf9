// A folder held open: links planted anywhere below it lead nowhere, a file is
// written whole or not at all, and a removal never reaches through a link.
#include "platform/Folder.h"

#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// Each test gets a data folder opened as a Folder and, beside it, an elsewhere folder holding a
// precious file. Links planted under data point there, and the tests check that nothing in
// elsewhere changed.
class FolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_root = m_dir.path() + "/data";
        m_elsewhere = m_dir.path() + "/elsewhere";
        ASSERT_EQ(mkdir(m_root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_elsewhere.c_str(), 0700), 0);
        writeFile(m_elsewhere + "/precious", "keep me");
        std::string why;
        // On failure, why receives the message, which the assertion prints.
        m_folder = platform::Folder::open(m_root, false, why);
        ASSERT_TRUE(m_folder.isOpen()) << why;
    }

    // Plants a symbolic link named relative to the data folder. An ASSERT inside this helper ends
    // only the helper, not the calling test.
    void link(const std::string& name, const std::string& target)
    {
        ASSERT_EQ(symlink(target.c_str(), (m_root + "/" + name).c_str()), 0);
    }

    testsupport::TempDir m_dir;
    std::string m_root;
    std::string m_elsewhere;
    platform::Folder m_folder;
};

// A link at each step of the way to "Updates/1583/1600/Data".
struct LinkRow : testsupport::Row
{
    const char* made;   // folders made before the link
    const char* linked; // where the link is planted
};

class FolderLinkTest : public FolderTest, public testing::WithParamInterface<LinkRow>
{
};

// Each row makes the folders of made first, then turns the next step of the path into a link to
// elsewhere. The full path therefore crosses a link at a different depth in each row, and every
// operation on it must fail.
TEST_P(FolderLinkTest, NoOperationGoesThroughALinkOnTheWay)
{
    std::string why;
    // With true, below makes the missing folders; in the first row made is empty, so only the data
    // folder itself is asked for.
    ASSERT_TRUE(m_folder.below(GetParam().made, true, why).isOpen()) << why;
    link(GetParam().linked, m_elsewhere);

    EXPECT_FALSE(m_folder.below("Updates/1583/1600/Data", true, why).isOpen());
    EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    EXPECT_FALSE(m_folder.writeFile("Updates/1583/1600/Data/1600.status", "COMPLETE", 0644, why));
    std::string content;
    EXPECT_FALSE(m_folder.readFile("Updates/1583/1600/Data/precious", 100, content, why));
    EXPECT_FALSE(m_folder.remove("Updates/1583/1600/Data/precious", why));
    // the link itself goes, what it names stays
    EXPECT_TRUE(m_folder.remove(GetParam().linked, why)) << why;
    // The read and the removal through the link left the target alone, and neither the status file
    // nor any folder of the path was made in elsewhere.
    EXPECT_EQ(readFile(m_elsewhere + "/precious"), "keep me");
    EXPECT_EQ(access((m_elsewhere + "/1600.status").c_str(), F_OK), -1);
    EXPECT_EQ(access((m_elsewhere + "/1583").c_str(), F_OK), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FolderLinkTest,
    testing::Values(LinkRow{"at the updates folder", "", "Updates"},
                    LinkRow{"at the build's folder", "Updates", "Updates/1583"},
                    LinkRow{"at the update's folder", "Updates/1583", "Updates/1583/1600"},
                    LinkRow{"at its data folder", "Updates/1583/1600", "Updates/1583/1600/Data"}),
    testsupport::RowName());

// Writing to a name that holds a link puts a plain file at that name; the file the link named
// keeps its content.
TEST_F(FolderTest, AWriteReplacesALinkAtItsNameInsteadOfWritingThroughIt)
{
    link("Launcher.config", m_elsewhere + "/precious");
    std::string why;
    ASSERT_TRUE(m_folder.writeFile("Launcher.config", "Arch:64", 0600, why)) << why;
    EXPECT_EQ(readFile(m_elsewhere + "/precious"), "keep me");
    EXPECT_EQ(readFile(m_root + "/Launcher.config"), "Arch:64");
    struct stat info;
    // lstat rather than stat, so a link still left at the name would show up as a link, not as the
    // file it names.
    ASSERT_EQ(lstat((m_root + "/Launcher.config").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST_F(FolderTest, AWrittenFileHasItsModeFromTheStart)
{
    // With the umask at zero, the mode seen is exactly what writeFile gave the file. The umask is
    // restored before any assertion, so later tests run with the process's own mask.
    const mode_t old = umask(0);
    std::string why;
    const bool written = m_folder.writeFile("Account.json", "{}", 0600, why);
    umask(old);
    ASSERT_TRUE(written) << why;
    struct stat info;
    ASSERT_EQ(stat((m_root + "/Account.json").c_str(), &info), 0);
    // The mask keeps the permission and special bits and drops the file type.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // and nothing else was left beside it
    EXPECT_EQ(m_folder.entries().size(), 1u);
}

// Removing a tree deletes the links inside it as links, so the folder and file they name survive.
TEST_F(FolderTest, ARemovedTreeTakesItsLinksButNotWhatTheyName)
{
    std::string why;
    ASSERT_TRUE(m_folder.below("Updates/1583/1583/Data/Bin64", true, why).isOpen()) << why;
    ASSERT_TRUE(m_folder.writeFile("Updates/1583/1583/Data/Bin64/a.vlbz2", "a", 0644, why)) << why;
    link("Updates/1583/1583/Data/elsewhere", m_elsewhere);
    link("Updates/1583/1583/Data/precious", m_elsewhere + "/precious");
    ASSERT_TRUE(m_folder.remove("Updates/1583/1583", why)) << why;
    EXPECT_FALSE(m_folder.isFolder("Updates/1583/1583"));
    EXPECT_TRUE(m_folder.isFolder("Updates/1583"));
    EXPECT_EQ(readFile(m_elsewhere + "/precious"), "keep me");
    // nothing there is nothing to remove
    EXPECT_TRUE(m_folder.remove("Updates/1583/1583", why)) << why;
    // A path whose parent does not exist also counts as removed.
    EXPECT_TRUE(m_folder.remove("Missing/1583", why)) << why;
}

// The bound is the largest size accepted: a 100-byte file reads with a bound of 100 and fails with
// 99. A FIFO is refused, as is a path leaving the folder through "..", even though it names a real
// file.
TEST_F(FolderTest, ReadsStopAtTheirBoundAndAtWhatIsNoPlainFile)
{
    std::string why, content;
    writeFile(m_root + "/answer", std::string(100, 'x'));
    EXPECT_TRUE(m_folder.readFile("answer", 100, content, why)) << why;
    EXPECT_FALSE(m_folder.readFile("answer", 99, content, why));
    ASSERT_EQ(mkfifo((m_root + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(m_folder.readFile("fifo", 100, content, why));
    EXPECT_FALSE(m_folder.readFile("../elsewhere/precious", 100, content, why));
}

TEST_F(FolderTest, EntriesTellLinksFromWhatTheyName)
{
    std::string why;
    ASSERT_TRUE(m_folder.below("1600", true, why).isOpen());
    writeFile(m_root + "/Vl2_1583-1600.vlbz2", "p");
    link("1601", m_elsewhere);
    std::map<std::string, platform::Folder::Kind> kinds;
    for (const auto& entry : m_folder.entries())
        kinds[entry.name] = entry.kind;
    // Exactly three names, so the listing holds only real entries, and the link is reported as
    // Link, not as the folder it names.
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds["1600"], platform::Folder::Kind::Folder);
    EXPECT_EQ(kinds["1601"], platform::Folder::Kind::Link);
    EXPECT_EQ(kinds["Vl2_1583-1600.vlbz2"], platform::Folder::Kind::File);
}

} // namespace
