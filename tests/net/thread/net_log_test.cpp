/*
 * Checks the network log against real files on disk. Each test runs in its own new temporary
 * directory and turns logging on in two steps: it opens the global logs and sets a channel mask in
 * the settings. It then writes messages or raw bytes for a connection id and reads the files back
 * by name. The fixture closes the log singleton and clears the mask both before and after each
 * test, so state left by one test does not reach the next. Parameterised suites list the
 * source-path forms a message line may carry and the three writers a connection can use after its
 * log is closed.
 */
#include "net/thread/NetLog.h"
#include "net/thread/NetSettings.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <limits.h>
#include <string>
#include <unistd.h>
#include <vector>

using tVorn::NetLog;
using tVorn::NetSettings;

namespace
{

// Runs each test in an empty working directory of its own, with logging off.
class NetLogTest : public testing::Test
{
protected:
    // Records the current directory so TearDown can return to it. Then it creates a unique
    // directory under TMPDIR, or /tmp when TMPDIR is unset, and makes it current, so relative log
    // files land where Files lists them.
    void SetUp() override
    {
        char cwd[PATH_MAX];
        // getcwd returns null when the path does not fit in PATH_MAX bytes, and the ASSERT then
        // ends SetUp with a failure.
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_previous = cwd;
        std::string pattern =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/netlog-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated
        // buffer rather than the string's const data.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        m_dir = buffer.data();
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        // Clearing the singletons here undoes whatever an earlier test in the same process left
        // open or enabled.
        NetLog::Instance().CloseAll();
        NetSettings::Instance().SetLogMask(0);
    }

    void TearDown() override
    {
        // The logs are closed before their files are removed, so nothing is still being written to
        // a file as it goes.
        NetLog::Instance().CloseAll();
        NetSettings::Instance().SetLogMask(0);
        for (const auto& name : Files())
            std::remove((m_dir + "/" + name).c_str());
        // m_previous stays empty when SetUp's getcwd assertion failed, and then there is no
        // directory to return to.
        if (!m_previous.empty())
        {
            EXPECT_EQ(chdir(m_previous.c_str()), 0);
        }
        rmdir(m_dir.c_str());
    }

    // Lists the names in the test directory, without the . and .. entries. If the directory cannot
    // be opened it returns an empty list, which the tests read as no files written.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_dir.c_str()))
        {
            while (dirent* entry = readdir(dir))
            {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
        }
        return names;
    }

    // The name is relative, which resolves inside m_dir because SetUp made that directory current.
    static std::string Contents(const std::string& name) { return testsupport::readFile(name); }

    std::string m_previous;
    std::string m_dir;
};

} // namespace

TEST_F(NetLogTest, DisabledLogCreatesNoFile)
{
    EXPECT_FALSE(NetLog::IsEnabled());
    VORN_NET_LOG(5, "Recv Thread Started");
    EXPECT_FALSE(NetLog::Instance().Write(5, "message", __FILE__, __LINE__));
    // Connection id 0 is refused as well while the log is disabled.
    EXPECT_FALSE(NetLog::Instance().Write(0, "message", __FILE__, __LINE__));
    const char bytes[] = "abc";
    EXPECT_FALSE(NetLog::Instance().WriteReceived(5, bytes, 3));
    EXPECT_FALSE(NetLog::Instance().WriteSent(5, bytes, 3));

    // A channel mask alone does not enable the log.
    NetSettings::Instance().SetLogMask(NetSettings::kNetChannel);
    VORN_NET_LOG(5, "Recv Thread Started");
    EXPECT_FALSE(NetLog::Instance().Write(5, "message", __FILE__, __LINE__));

    EXPECT_TRUE(Files().empty());
}

TEST_F(NetLogTest, EnabledLogWithoutChannelMaskWritesNothing)
{
    // Opening the global logs creates the net global file. With the mask still 0, a connection
    // write is refused and makes no per-connection file.
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(NetSettings::kNetChannel));
    EXPECT_FALSE(NetLog::Instance().Write(5, "message", __FILE__, __LINE__));
    EXPECT_EQ(Files(), std::vector<std::string>{"nv_net_global.msg"});
}

TEST_F(NetLogTest, GlobalLogsFollowTheChannelBits)
{
    // The three bits each open one global file, three in all. A second call is refused while the
    // logs are open.
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(2 | 4 | 8));
    EXPECT_FALSE(NetLog::Instance().OpenGlobalLogs(2)) << "once only";
    auto files = Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{"nv_app_global.msg", "nv_net_global.msg", "nv_trans_global.msg"}));
}

// Each row is a source-path form. The expected line keeps only the base name after the last slash
// or backslash, then ":line", a space and the text.
struct LineCase : testsupport::Row
{
    const char* sourcePath;
    const char* expectedLine;
};

class NetLogLineTest : public NetLogTest, public testing::WithParamInterface<LineCase>
{
};

TEST_P(NetLogLineTest, ConnectionLineNamesTheSourceFileAndLine)
{
    NetSettings::Instance().SetLogMask(NetSettings::kNetChannel);
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(NetSettings::kNetChannel));
    // The line number 204 is passed explicitly, so the expected text does not depend on where this
    // test sits in the file.
    ASSERT_TRUE(NetLog::Instance().Write(42, "Recv Thread Started", GetParam().sourcePath, 204));
    EXPECT_EQ(Contents("nv_net_42.msg"), GetParam().expectedLine);
}

INSTANTIATE_TEST_SUITE_P(SourcePaths, NetLogLineTest,
                         testing::Values(LineCase{"windows_path", "C:\\build\\net\\transport\\Socket.h",
                                                  "Socket.h:204 Recv Thread Started\n"},
                                         LineCase{"posix_path", "/work/net/transport/Socket.h",
                                                  "Socket.h:204 Recv Thread Started\n"},
                                         LineCase{"bare_name", "Socket.h",
                                                  "Socket.h:204 Recv Thread Started\n"}),
                         testsupport::RowName());

TEST_F(NetLogTest, ConnectionGetsItsThreeFiles)
{
    NetSettings::Instance().SetLogMask(NetSettings::kNetChannel);
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(NetSettings::kNetChannel));
    // The macro records __FILE__ and __LINE__ of its own line. If this line is 174, the expected
    // text is "net_log_test.cpp:175 Packet Scheduled".
    const int line = __LINE__ + 1;
    VORN_NET_LOG(7, "Packet Scheduled");
    // Id 0 goes to the global net file, not to a connection file. It is checked with find because
    // that file may hold other lines as well.
    VORN_NET_LOG(0, "global line");
    // The literal has an embedded NUL, so its size 8 is passed explicitly. The raw files keep
    // bytes verbatim, with no file:line prefix and no newline.
    ASSERT_TRUE(NetLog::Instance().WriteReceived(7, "in\0bytes", 8));
    ASSERT_TRUE(NetLog::Instance().WriteSent(7, "out", 3));

    EXPECT_EQ(Contents("nv_net_7.msg"), "net_log_test.cpp:" + std::to_string(line) + " Packet Scheduled\n");
    EXPECT_EQ(Contents("nv_net_recv_7.raw"), std::string("in\0bytes", 8));
    EXPECT_EQ(Contents("nv_net_sent_7.raw"), "out");
    EXPECT_NE(Contents("nv_net_global.msg").find(" global line\n"), std::string::npos);
}

struct AfterCloseCase : testsupport::Row
{
    // A plain function pointer, which the table's captureless lambdas convert to.
    bool (*write)(std::uint64_t connectionId, const std::string& text);
    const char* file;
    const char* expected; // after "first", the close and "second"
};

class NetLogAfterCloseTest : public NetLogTest, public testing::WithParamInterface<AfterCloseCase>
{
};

// A socket closes its connection's log, and its owner may still log for the
// id afterwards ("Handle Closing"). That reopened the files truncated and
// wiped what the connection had logged.
TEST_P(NetLogAfterCloseTest, LateWriteKeepsWhatWasLogged)
{
    NetSettings::Instance().SetLogMask(NetSettings::kNetChannel);
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(NetSettings::kNetChannel));
    // A close between the two writes must not lose "first": the expected contents hold both writes
    // in order.
    ASSERT_TRUE(GetParam().write(9, "first"));
    NetLog::Instance().CloseConnection(9);
    ASSERT_TRUE(GetParam().write(9, "second"));
    EXPECT_EQ(Contents(GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, NetLogAfterCloseTest,
    testing::Values(AfterCloseCase{"message",
                                   [](std::uint64_t id, const std::string& text)
                                   { return NetLog::Instance().Write(id, text, "Socket.h", 7); },
                                   "nv_net_9.msg", "Socket.h:7 first\nSocket.h:7 second\n"},
                    AfterCloseCase{"received",
                                   [](std::uint64_t id, const std::string& text)
                                   { return NetLog::Instance().WriteReceived(id, text.data(), text.size()); },
                                   "nv_net_recv_9.raw", "firstsecond"},
                    AfterCloseCase{"sent",
                                   [](std::uint64_t id, const std::string& text)
                                   { return NetLog::Instance().WriteSent(id, text.data(), text.size()); },
                                   "nv_net_sent_9.raw", "firstsecond"}),
    testsupport::RowName());

TEST_F(NetLogTest, NewLoggingSessionStartsConnectionLogsAfresh)
{
    NetSettings::Instance().SetLogMask(NetSettings::kNetChannel);
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(NetSettings::kNetChannel));
    ASSERT_TRUE(NetLog::Instance().Write(9, "old session", "Socket.h", 7));
    // CloseAll ends the logging session. Reopening the global logs starts the next session, whose
    // connection files begin empty, so only "new session" remains.
    NetLog::Instance().CloseAll();
    ASSERT_TRUE(NetLog::Instance().OpenGlobalLogs(NetSettings::kNetChannel));
    ASSERT_TRUE(NetLog::Instance().Write(9, "new session", "Socket.h", 7));
    EXPECT_EQ(Contents("nv_net_9.msg"), "Socket.h:7 new session\n");
}
