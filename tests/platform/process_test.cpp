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

// A command line and the exact arguments it must split into; the first value is the row's name for
// RowName.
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

// Backslashes are literal unless a quote follows. Before a quote, 2n backslashes give n and the
// quote opens or closes a run, while 2n+1 give n and a literal quote. For example, a\\"b c" gives
// a\b c: the two backslashes become one, the quote opens a run, and the run ends at the last
// quote. Inside a run, a doubled quote gives one literal quote and keeps the run open.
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

// A value with no blank, tab, line end or quote comes back unchanged, and an empty value becomes a
// pair of quotes.
TEST_P(QuoteArgumentTest, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(platform::quoteArgument(GetParam().value), GetParam().quoted);
}

// The child must receive the value as one argument, alone or glued to a
// launch token, whatever blanks, quotes and backslashes it holds.
TEST_P(QuoteArgumentTest, SplitsBackToTheSameSingleValue)
{
    const std::string& value = GetParam().value;
    // Splitting the quoted form must give back exactly one argument equal to the value.
    EXPECT_EQ(platform::splitCommandLine(platform::quoteArgument(value)), Args{value});
    // Glued after +email= with no blank between, the quoted run stays in the same word, so the
    // split joins prefix and value into one argument.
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

// waitpid(-1, WNOHANG) fails with ECHILD only when the process has no child at all, running or
// unreaped. A child not yet reaped would be reaped here and make the result false.
bool noChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class StartProcessTest : public testing::Test
{
protected:
    // The working folder's name holds a blank, so the path must reach the child whole. The record
    // path goes in the environment, which the started programs inherit.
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
    // The blank inside +email=a b splits it into two arguments, "" stays as an empty argument, and
    // "x y" stays as one.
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

TEST_F(StartProcessTest, ReadOnlyFolderNeedsElevation)
{
    // Root passes permission checks, so a read-only folder proves nothing for it.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    chmod(m_workDir.c_str(), 0555);
    EXPECT_TRUE(platform::needsElevation(m_workDir));
    chmod(m_workDir.c_str(), 0755);
}

// The elevated start is a direct child that says how it went: pkexec and the
// helper stand in as one script that prints or exits as the row says.
struct ElevatedRow : testsupport::Row
{
    const char* script; // what "pkexec" does, as shell
    platform::ElevatedOutcome outcome;
    const char* reason;
};

class ElevatedStartTest : public StartProcessTest, public testing::WithParamInterface<ElevatedRow>
{
};

TEST_P(ElevatedStartTest, LearnsTheHelpersVerdict)
{
    // The helper must be one only root can change, or the start is refused with EPERM, as the test
    // after this one shows.
    if (geteuid() != 0)
        GTEST_SKIP() << "the helper must be one only root can change";
    const std::string helper = m_dir.path() + "/helper";
    const std::string pkexec = m_dir.path() + "/pkexec";
    testsupport::writeFile(helper, "#!/bin/sh\n");
    testsupport::writeFile(pkexec, std::string("#!/bin/sh\n") + GetParam().script + "\n");
    // Only the fake pkexec gets an execute bit; the helper is only named on its command line,
    // never run.
    chmod(pkexec.c_str(), 0700);
    platform::setElevatedHelperPath(helper);
    // Both setters are process-wide; they are put back near the end of the test.
    platform::setElevationProgram(pkexec);

    const platform::ElevatedChild child =
        platform::startElevatedChild({"update", "core_path=/a \"b\" $(touch pwned)", "origin_build=1"});
    ASSERT_EQ(child.error, 0);
    std::string said;
    platform::ElevatedVerdict verdict;
    // Each round reads what is there and hands elevatedVerdict all text so far, plus whether the
    // pipe has ended (a read of zero or less). The loop ends once the verdict is known.
    for (bool known = false; !known;)
    {
        char buffer[256];
        const ssize_t got = read(child.verdict, buffer, sizeof buffer);
        if (got > 0)
            said.append(buffer, static_cast<std::size_t>(got));
        verdict = platform::elevatedVerdict(said, got <= 0, child.pid, known);
    }
    // The read end of the verdict pipe belongs to the caller and is closed here.
    close(child.verdict);
    EXPECT_EQ(verdict.outcome, GetParam().outcome);
    EXPECT_EQ(verdict.reason, GetParam().reason);
    // every part came as one argument, nothing through a shell
    EXPECT_FALSE(fs::exists(m_workDir + "/pwned"));
    platform::setElevatedHelperPath(std::string());
    platform::setElevationProgram("/usr/bin/pkexec");
    // nothing is left behind: a refusal was waited for, a start is reaped
    EXPECT_TRUE(testsupport::waitUntil([&] { return noChildLeft(); }, std::chrono::seconds(10)));
}

// The fake pkexec gets the helper path as $1 and the arguments after it, so the first row checks
// $1 and that $3 is the core_path value, byte for byte. A refused: line before exit 126 gives
// Refused with the text after the prefix, and exit 126 with no line gives Dismissed. Exit 127
// gives NotAuthorized whatever went to stderr, and any other end without the exact word started
// gives Failed with its status.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, ElevatedStartTest,
    testing::Values(ElevatedRow{"the helper starts the installer",
                                "[ \"$1\" = \"$(dirname \"$0\")/helper\" ] && [ \"$3\" = 'core_path=/a \"b\" "
                                "$(touch pwned)' ] && "
                                "echo started",
                                platform::ElevatedOutcome::Started, ""},
                    ElevatedRow{"the helper refuses", "echo 'refused: the answer is not signed'; exit 126",
                                platform::ElevatedOutcome::Refused, "the answer is not signed"},
                    ElevatedRow{"the authentication is dismissed", "exit 126",
                                platform::ElevatedOutcome::Dismissed, "the authentication was dismissed"},
                    ElevatedRow{
                        "pkexec refuses", "echo 'Refusing to render service to dead parents.' >&2; exit 127",
                        platform::ElevatedOutcome::NotAuthorized,
                        "pkexec did not run the helper: the authentication failed or could not be asked for"},
                    ElevatedRow{"the helper ends without a word", "exit 3", platform::ElevatedOutcome::Failed,
                                "the helper ended with status 3 without starting the installer"},
                    ElevatedRow{"a verdict that is no verdict", "echo 'started late'; exit 0",
                                platform::ElevatedOutcome::Failed,
                                "the helper ended with status 0 without starting the installer"}),
    testsupport::RowName());

// Needs no root: a helper in a folder everyone can write fails the ownership rule, so nothing is
// started, the error is EPERM and pid is -1.
TEST_F(StartProcessTest, AHelperOthersCanChangeIsNotAskedFor)
{
    const std::string helper = m_dir.path() + "/shared/helper";
    fs::create_directory(m_dir.path() + "/shared");
    chmod((m_dir.path() + "/shared").c_str(), 0777);
    testsupport::writeFile(helper, "#!/bin/sh\n");
    platform::setElevatedHelperPath(helper);
    const platform::ElevatedChild child = platform::startElevatedChild({"update"});
    platform::setElevatedHelperPath(std::string());
    EXPECT_EQ(child.error, EPERM);
    EXPECT_EQ(child.pid, -1);
}

// The helper pkexec starts, and the install it writes into, must be ones only
// root can change.
TEST(OnlyRootCanChangeTest, TellsRootsFilesFromOthers)
{
    const testsupport::TempDir dir;
    // Relative and missing paths are never accepted.
    EXPECT_FALSE(platform::onlyRootCanChange("relative/path"));
    EXPECT_FALSE(platform::onlyRootCanChange(dir.path() + "/missing"));
    if (geteuid() != 0)
    {
        // a folder of another user's
        EXPECT_FALSE(platform::onlyRootCanChange(dir.path()));
        return;
    }
    // root's own folder below the shared, sticky temporary folder: others
    // may neither rename nor remove it
    EXPECT_TRUE(platform::onlyRootCanChange(dir.path()));
    const std::string open = dir.path() + "/open";
    fs::create_directory(open);
    chmod(open.c_str(), 0777);
    testsupport::writeFile(open + "/helper", "x");
    // The file is root's, but in a folder everyone can write and that is not sticky, anyone could
    // rename it away or replace it.
    EXPECT_FALSE(platform::onlyRootCanChange(open + "/helper"));
    // sticky, but not root's own below it
    chmod(open.c_str(), 01777);
    // With the sticky bit set, only the file's owner, root, may rename or remove it there.
    EXPECT_TRUE(platform::onlyRootCanChange(open + "/helper"));
    chown((open + "/helper").c_str(), 65534, 65534);
    // Owned by uid 65534, the file is no longer one only root can change.
    EXPECT_FALSE(platform::onlyRootCanChange(open + "/helper"));
    fs::create_symlink(dir.path(), dir.path() + "/link");
    // A link is refused even when it names root's own folder.
    EXPECT_FALSE(platform::onlyRootCanChange(dir.path() + "/link"));
}

// The row's name chooses the setup in the test; the errno is what startDetached must return.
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

    // The result is the errno of the step that failed, 0 when the program started.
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
