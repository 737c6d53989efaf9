#include "platform/ElevatedInstall.h"
#include "platform/Process.h"

#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct SplitCase : testsupport::Row
{
    const char* commandLine;
    Args arguments;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitCommandLineTest, SplitsLikeTheWindowsRuntime)
{
    EXPECT_EQ(platform::splitCommandLine(GetParam().commandLine), GetParam().arguments)
        << "command line: [" << GetParam().commandLine << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    testing::Values(SplitCase{"blanks separate", "a b  c", {"a", "b", "c"}},
                    SplitCase{"tabs and outer blanks separate", " \ta\t b \t", {"a", "b"}},
                    SplitCase{"empty line gives nothing", "", {}},
                    SplitCase{"blank line gives nothing", "  \t ", {}},
                    SplitCase{"quotes keep blanks", "\"a b\"\tc", {"a b", "c"}},
                    SplitCase{"quoted run inside a word", "x\"y z\"w", {"xy zw"}},
                    SplitCase{"unclosed quote runs to the end", "\"a b", {"a b"}},
                    SplitCase{"backslashes without quote are literal", "a\\b\\\\c\\", {"a\\b\\\\c\\"}},
                    SplitCase{"one backslash escapes a quote", "a\\\"b", {"a\"b"}},
                    SplitCase{"two backslashes then quote toggles", "a\\\\\"b c\"", {"a\\b c"}},
                    SplitCase{"three backslashes then quote", "a\\\\\\\"b", {"a\\\"b"}},
                    SplitCase{"four backslashes then quote", "\"a\\\\\\\\\" b", {"a\\\\", "b"}},
                    SplitCase{"closing quote after two backslashes", "\"a\\\\\" b", {"a\\", "b"}},
                    SplitCase{"doubled quote inside a quoted run", "\"a\"\"b\" c", {"a\"b", "c"}},
                    SplitCase{"doubled quote keeps the run open", "\"a\"\"b c\"", {"a\"b c"}},
                    SplitCase{"empty argument", "\"\"", {""}},
                    SplitCase{"empty arguments between others", "a \"\" b \"\"", {"a", "", "b", ""}},
                    SplitCase{"path token of a launch", " +path=\"..\"  +uireset", {"+path=..", "+uireset"}},
                    SplitCase{"values are not unquoted further",
                              "+email=a@b.c +pass=p\"w d",
                              {"+email=a@b.c", "+pass=pw d"}}),
    testsupport::RowName());

struct QuoteCase : testsupport::Row
{
    std::string value;
    std::string quoted;
};

class QuoteArgumentTest : public testing::TestWithParam<QuoteCase>
{
};

TEST_P(QuoteArgumentTest, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(platform::quoteArgument(GetParam().value), GetParam().quoted);
}

// The child must receive the value as one argument, alone or glued to a
// launch token, whatever blanks, quotes and backslashes it holds.
TEST_P(QuoteArgumentTest, SplitsBackToTheSameSingleValue)
{
    const std::string& value = GetParam().value;
    EXPECT_EQ(platform::splitCommandLine(platform::quoteArgument(value)), Args{value});
    EXPECT_EQ(platform::splitCommandLine(" +email=" + platform::quoteArgument(value) + " +pass=x"),
              (Args{"+email=" + value, "+pass=x"}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, QuoteArgumentTest,
    testing::Values(QuoteCase{"plain value stays as it is", "racer@example.com", "racer@example.com"},
                    QuoteCase{"backslashes without blanks stay as they are", "a\\b\\", "a\\b\\"},
                    QuoteCase{"empty value becomes an empty pair", "", "\"\""},
                    QuoteCase{"blank", "pass word", "\"pass word\""}, QuoteCase{"tab", "a\tb", "\"a\tb\""},
                    QuoteCase{"line end", "a\nb", "\"a\nb\""}, QuoteCase{"only blanks", "  ", "\"  \""},
                    QuoteCase{"quote", "pa\"ss", "\"pa\\\"ss\""},
                    QuoteCase{"quote that would open a run", "x\" +ui=WIN32", "\"x\\\" +ui=WIN32\""},
                    QuoteCase{"backslash before a quote", "a\\\"b", "\"a\\\\\\\"b\""},
                    QuoteCase{"trailing backslash", "C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
                    QuoteCase{"two trailing backslashes", "a b\\\\", "\"a b\\\\\\\\\""},
                    QuoteCase{"inner backslashes stay single", "a\\b c", "\"a\\b c\""},
                    QuoteCase{"doubled quotes", "\"\"", "\"\\\"\\\"\""},
                    QuoteCase{"bytes beyond ASCII", "p\xc3\xa4ss w", "\"p\xc3\xa4ss w\""}),
    testsupport::RowName());

// Waits for the stand-in program's record and returns its fields: working
// directory first, then the arguments.
Args readRecord(const std::string& path)
{
    testsupport::waitUntil([&] { return fs::exists(path); }, std::chrono::seconds(30));
    const std::string bytes = testsupport::readFile(path);
    Args fields;
    std::string field;
    for (char c : bytes)
    {
        if (c == '\0')
        {
            fields.push_back(field);
            field.clear();
        }
        else
        {
            field += c;
        }
    }
    return fields;
}

bool noChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class StartProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        m_record = m_dir.path() + "/record";
        m_workDir = m_dir.path() + "/Bin 64";
        fs::create_directory(m_workDir);
        setenv("VELORIN_RECORD_FILE", m_record.c_str(), 1);
    }
    void TearDown() override { unsetenv("VELORIN_RECORD_FILE"); }

    testsupport::TempDir m_dir;
    std::string m_record;
    std::string m_workDir;
};

TEST_F(StartProcessTest, ChildGetsTheSplitArgumentsAndItsFolder)
{
    const int error =
        platform::startDetached(RECORD_ARGS_PATH, " +path=\"..\"  +email=a b \"\" \"x y\"", m_workDir);
    ASSERT_EQ(error, 0);

    const Args record = readRecord(m_record);
    const Args expected = {
        fs::canonical(m_workDir).string(), RECORD_ARGS_PATH, "+path=..", "+email=a", "b", "", "x y"};
    EXPECT_EQ(record, expected);
    // the middle process was reaped and the child is not ours
    EXPECT_TRUE(noChildLeft());
}

TEST_F(StartProcessTest, ElevatedStartIntoAWritableFolderIsAPlainStart)
{
    ASSERT_FALSE(platform::needsElevation(m_workDir));
    ASSERT_EQ(platform::startElevated(RECORD_ARGS_PATH, "launched", m_workDir, m_workDir, std::string()), 0);
    const Args expected = {fs::canonical(m_workDir).string(), RECORD_ARGS_PATH, "launched"};
    EXPECT_EQ(readRecord(m_record), expected);
    EXPECT_TRUE(noChildLeft());
}

// An installer starts in the updates folder but writes into the install: the
// folder it writes into decides, not the one it starts in.
TEST_F(StartProcessTest, ElevationFollowsTheFolderTheProgramWritesInto)
{
    const std::string target = m_dir.path() + "/install";
    fs::create_directory(target);
    chmod(m_workDir.c_str(), 0555);
    const int error =
        platform::startElevated(RECORD_ARGS_PATH, "update origin_build=1", m_workDir, target, std::string());
    chmod(m_workDir.c_str(), 0755);
    ASSERT_EQ(error, 0);
    const Args expected = {fs::canonical(m_workDir).string(), RECORD_ARGS_PATH, "update", "origin_build=1"};
    EXPECT_EQ(readRecord(m_record), expected);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(StartProcessTest, ReadOnlyFolderNeedsElevation)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    chmod(m_workDir.c_str(), 0555);
    EXPECT_TRUE(platform::needsElevation(m_workDir));
    chmod(m_workDir.c_str(), 0755);
}

// The elevated command carries the folder, the program and its arguments as
// data, and the helper runs a copy of exactly the checked program: a folder
// name that looks like shell text is not run.
TEST_F(StartProcessTest, ElevatedCommandKeepsHostileNamesAsData)
{
    const std::string hostile = m_dir.path() + "/a \"b\" $(touch pwned); `touch pwned2`";
    fs::create_directory(hostile);
    platform::setElevationProgram("/usr/bin/pkexec");
    const Args arguments = platform::elevatedArguments("/usr/lib/velorin-launcher/velorin-elevated-install",
                                                       platform::fileSha256(RECORD_ARGS_PATH),
                                                       RECORD_ARGS_PATH, "\"$(touch pwned3)\" x", hostile);
    ASSERT_EQ(arguments.size(), 7u);
    EXPECT_EQ(arguments[0], "/usr/bin/pkexec");
    EXPECT_EQ(arguments[1], "/usr/lib/velorin-launcher/velorin-elevated-install");

    // what pkexec would run, as ourselves, with a private folder of the test's
    const std::string copies = m_dir.path() + "/copies";
    const Args helperArguments(arguments.begin() + 2, arguments.end());
    ASSERT_EQ(platform::runCheckedCopy(helperArguments, copies), 0);

    const Args record = readRecord(m_record);
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record[0], fs::canonical(hostile).string());
    EXPECT_EQ(record[1].rfind(copies + "/velorin-install-", 0), 0u) << record[1];
    EXPECT_EQ(Args(record.begin() + 2, record.end()), (Args{"$(touch pwned3)", "x"}));
    // the copy went with its run
    EXPECT_TRUE(fs::is_empty(copies));
    for (const char* name : {"pwned", "pwned2", "pwned3"})
    {
        EXPECT_FALSE(fs::exists(m_dir.path() + "/" + name));
        EXPECT_FALSE(fs::exists(hostile + "/" + name));
    }
}

struct CheckedCopyCase : testsupport::Row
{
    // what the helper is given instead of the program's own digest, if anything
    const char* digest;
    bool programIsALink;
    bool openCopies; // the copies' folder may be entered by others
    bool runs;
};

class CheckedCopyTest : public StartProcessTest, public testing::WithParamInterface<CheckedCopyCase>
{
};

// Root runs the program only as the file that was checked, from a folder
// no one else can reach.
TEST_P(CheckedCopyTest, RunsOnlyTheCheckedFile)
{
    const CheckedCopyCase& c = GetParam();
    const std::string program = m_dir.path() + "/installer";
    fs::copy_file(RECORD_ARGS_PATH, program);
    std::string digest = c.digest ? c.digest : platform::fileSha256(program);
    if (c.programIsALink)
    {
        fs::rename(program, program + ".real");
        fs::create_symlink(program + ".real", program);
        digest = platform::fileSha256(program + ".real");
    }
    const std::string copies = m_dir.path() + "/copies";
    if (c.openCopies)
    {
        fs::create_directory(copies);
        chmod(copies.c_str(), 0755);
    }

    const int status = platform::runCheckedCopy({digest, m_workDir, program, "update"}, copies);
    EXPECT_EQ(status, c.runs ? 0 : 126);
    EXPECT_EQ(fs::exists(m_record), c.runs);
    if (fs::exists(copies))
    {
        EXPECT_TRUE(fs::is_empty(copies));
    }
}

const CheckedCopyCase kCheckedCopyCases[] = {
    {"the checked file runs", nullptr, false, false, true},
    {"a file changed since the check does not",
     "0000000000000000000000000000000000000000000000000000000000000000", false, false, false},
    {"a digest that is no digest does not", "abc", false, false, false},
    {"a link in the program's place does not", nullptr, true, false, false},
    {"a folder of copies others may enter is not used", nullptr, false, true, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, CheckedCopyTest, testing::ValuesIn(kCheckedCopyCases),
                         testsupport::RowName());

// The helper pkexec starts must be one only root can change.
TEST(OnlyRootCanChangeTest, TellsRootsFilesFromOthers)
{
    const testsupport::TempDir dir;
    EXPECT_FALSE(platform::onlyRootCanChange("relative/path"));
    EXPECT_FALSE(platform::onlyRootCanChange(dir.path() + "/missing"));
    // below the shared temporary folder anyone may put things
    EXPECT_FALSE(platform::onlyRootCanChange(dir.path()));
    if (geteuid() == 0 && platform::onlyRootCanChange("/usr/bin"))
    {
        EXPECT_TRUE(platform::onlyRootCanChange("/usr/bin/env"));
    }
}

struct FailureCase : testsupport::Row
{
    int expectedError;
};

class StartFailureTest : public StartProcessTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(StartFailureTest, ReportsTheErrorOfTheFailedStep)
{
    std::string program = RECORD_ARGS_PATH;
    std::string folder = m_workDir;
    const std::string what = GetParam().name;
    if (what == "missing_executable")
    {
        program = m_dir.path() + "/Velorin2.exe";
    }
    else if (what == "file_not_executable")
    {
        program = m_dir.path() + "/plain.txt";
        testsupport::writeFile(program, "not a program");
        if (geteuid() == 0)
            chmod(program.c_str(), 0644); // root still needs an execute bit
    }
    else if (what == "missing_working_directory")
    {
        folder = m_dir.path() + "/nowhere";
    }

    const int error = platform::startDetached(program, "a b", folder);
    EXPECT_EQ(error, GetParam().expectedError) << std::strerror(error);
    EXPECT_TRUE(noChildLeft());
    EXPECT_FALSE(fs::exists(m_record));
}

INSTANTIATE_TEST_SUITE_P(Failures, StartFailureTest,
                         testing::Values(FailureCase{"missing_executable", ENOENT},
                                         FailureCase{"file_not_executable", EACCES},
                                         FailureCase{"missing_working_directory", ENOENT}),
                         testsupport::RowName());

} // namespace
