// What root runs: only bytes a trusted key vouches for, read into a folder
// only root can reach. Each row lays out an install and a user's data folder
// the way the launcher leaves them, changes one thing as a user (or a planted
// link) could, and asks the helper for the hand-off.
#include "trust/ElevatedHandOff.h"

#include "platform/ElevatedInstall.h"
#include "trust/Sha256.h"

#include "tests/support/Bzip2.h"
#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/trust/TestSigner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

namespace
{

namespace fs = std::filesystem;
using testsupport::bzip2;
using testsupport::readFile;
using testsupport::writeFile;

// The installer: records where it runs, its arguments, what it was told and
// the files of the data folder it was given.
const std::string kInstaller =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
    "  echo \"uid=$VELORIN_LAUNCHER_UID lock=$VELORIN_LAUNCHER_LOCK display=$DISPLAY\"\n"
    "  for a in \"$@\"; do case $a in data_path=*)\n"
    "    (cd \"${a#data_path=}\" && find . -type f | sort | xargs cat);; esac; done\n"
    "} > \"$RECORD\"\n";

// Hex SHA-256 of the bytes, in the form the signed answers and descriptions record.
std::string sha256Of(const std::string& bytes)
{
    trust::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

// Builds a JSON object with "size" and "sha256", plus "unpacked_size" only when `unpacked` is zero
// or more. With the default of -1, describe("abc") gives just the size of 3 and its hash.
std::string describe(const std::string& bytes, std::int64_t unpacked = -1)
{
    return "{\"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" + sha256Of(bytes) + "\"" +
           (unpacked >= 0 ? ", \"unpacked_size\": " + std::to_string(unpacked) : std::string()) + "}";
}

// Declared ahead so Change can take a Layout& inside HandOffRow before Layout is complete.
struct Layout;
using Change = std::function<void(Layout&)>;

// An install at build 1583 owned by root, and a data folder with a complete
// update to 1600 (or a repair, a hand-placed package, a stand-alone program).
struct Layout
{
    // All four paths sit under one temporary root. Only the install and data folders are made
    // here; the copies folder is left for the helper, which receives it as privateBase.
    // Version.txt puts the install at build 1583, matching origin_build in the requests.
    explicit Layout(const std::string& root)
        : core(root + "/install"), data(root + "/data"), copies(root + "/copies"), record(root + "/record")
    {
        fs::create_directories(core + "/Core");
        fs::create_directories(core + "/Bin64");
        writeFile(core + "/Core/Version.txt", "2.4 1583\r\n");
        fs::create_directories(data + "/Updates");
    }

    // The update's folder with its answer, signed by `signer`, listing `files`.
    void update(const TestSigner& signer, std::uint32_t to, std::map<std::string, std::string> files,
                std::string extraMembers = std::string())
    {
        // The update's folder is keyed by both builds, so update(…, 1600, …) writes under
        // data/Updates/1583/1600/.
        const std::string folder = data + "/Updates/1583/" + std::to_string(to) + "/";
        fs::create_directories(folder + "Data");
        std::string list, described;
        // Each entry is stored as Data/<entry>.vlbz2. Entries may contain folders, such as
        // Docs/ReleaseNotes.txt, so their parent folders are created first.
        for (const auto& [entry, content] : files)
        {
            const std::string path = folder + "Data/" + entry + ".vlbz2";
            fs::create_directories(fs::path(path).parent_path());
            writeFile(path, content);
            // A literal backslash-r backslash-n is used here, because this list sits inside a JSON
            // string, where those escapes decode to CR LF. The .action file below uses real CR LF,
            // so the two agree only once the answer's JSON is decoded.
            list += "file://" + entry + "\\r\\n";
            // Only the installer's entry carries "unpacked_size", taken from unpackedInstaller at
            // the moment of this call.
            described += std::string(described.empty() ? "" : ", ") + "\"" + entry + ".vlbz2\": " +
                         describe(content, entry == "Updates/PatchHost.exe" ? unpackedInstaller : -1);
        }
        // When extraMembers is given, it takes the place of the whole "action_file" member. The
        // program row passes an "excutable_file" member this way.
        const std::string answer =
            "{\"for_build\": 1583, \"expires\": 1, \"update\": " + std::to_string(to) +
            ", \"url\": \"https://u/\", \"port\": 443, \"method\": \"GET\", " +
            (extraMembers.empty() ? "\"action_file\": \"" + list + "\", " : extraMembers) + "\"files\": {" +
            described + "}}";
        writeFile(folder + std::to_string(to) + ".answer", answer);
        // The signature covers the answer's exact bytes, so any later edit to the .answer file
        // must be signed again, as the stand-alone program row does.
        writeFile(folder + std::to_string(to) + ".answer.sig", signer.sign(answer));
        std::string action;
        // Written apart from the answer, so a row can overwrite the .action file alone and leave
        // the signed list unchanged.
        for (const auto& entry : files)
            action += "file://" + entry.first + "\r\n";
        writeFile(folder + std::to_string(to) + ".action", action);
    }

    std::string core, data, copies, record;
    // update() reads this when called, so a row that changes it must do so before calling
    // update().
    std::int64_t unpackedInstaller = static_cast<std::int64_t>(kInstaller.size());
};

struct HandOffRow : testsupport::Row
{
    // lays out the hand-off and changes what the row is about
    Change layOut;
    // May contain the CORE and DATA placeholders, which the test replaces with the layout's paths.
    std::vector<std::string> request; // after the --env and --lock options
    bool runs;
    // A substring the refusal verdict must contain; it is unused for rows that run.
    const char* refusal; // a part of the refusal when it does not run
};

// A function-local static gives one key per process, so the answer update() signs and
// settings.keys in the test refer to the same key pair.
const TestSigner& signer()
{
    static const TestSigner key;
    return key;
}

// A second, separate key that the settings never list, for the row whose answer must fail
// verification.
const TestSigner& otherSigner()
{
    static const TestSigner key;
    return key;
}

std::map<std::string, std::string> updateFiles()
{
    // Both are bzip2-packed. "Updates/PatchHost.exe" is the entry name to which update() attaches
    // the unpacked size.
    return {{"Docs/ReleaseNotes.txt", bzip2("Build 1600\r\n")}, {"Updates/PatchHost.exe", bzip2(kInstaller)}};
}

// The placeholders CORE and DATA are swapped for the layout's paths per test, and origin_build
// matches the install's 1583.
const std::vector<std::string> kUpdate = {"update", "core_path=CORE", "data_path=DATA", "origin_build=1583",
                                          "destination_build=1600"};

// Runs the helper's work with `settings` (its verdict goes to a pipe of the
// test's): the status it ends with and the verdict it said.
struct Verdict
{
    // Stays -1 only when the pipe could not be made and the helper never ran.
    int status = -1;
    std::string line;
};

// The pipe's write end becomes settings.verdict. The test closes that end after the run and before
// reading, so the read ends at end of file instead of waiting when nothing was written. It reads
// once, up to 4096 bytes.
Verdict runHelper(const std::vector<std::string>& arguments, trust::ElevatedSettings settings)
{
    Verdict verdict;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return verdict;
    settings.verdict = pipeEnds[1];
    // the installer writes what the launcher's standard output would get to
    // its standard error: the test keeps its own
    const int savedOut = dup(STDOUT_FILENO);
    verdict.status = trust::runElevatedHandOff(arguments, settings);
    // Whatever the hand-off did to descriptor 1, this puts the saved copy back, so the test's own
    // output keeps going where it went before.
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(pipeEnds[1]);
    char said[4096];
    const ssize_t got = read(pipeEnds[0], said, sizeof said);
    close(pipeEnds[0]);
    // A failed read (-1) or an empty pipe (0) both leave the line empty.
    verdict.line.assign(said, got > 0 ? static_cast<std::size_t>(got) : 0);
    return verdict;
}

class ElevatedHandOff : public testing::TestWithParam<HandOffRow>
{
};

TEST_P(ElevatedHandOff, RunsOnlyWhatIsVouchedFor)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the install must be root's, and the copies' folder root's alone";
    testsupport::TempDir dir;
    Layout layout(dir.path());
    GetParam().layOut(layout);

    // The recording installer echoes the lock path and DISPLAY, so the expected record below
    // depends on ":7" and this lock path. The lock file is created right after.
    std::vector<std::string> arguments = {"--env", "DISPLAY=:7", "--lock", layout.data + "/lock"};
    writeFile(layout.data + "/lock", "");
    // Each argument is copied, so replacing a placeholder never changes the row's shared request.
    // Only the first occurrence is replaced, so "core_path=CORE" becomes
    // "core_path=<root>/install".
    for (std::string argument : GetParam().request)
    {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"CORE", layout.core}, {"DATA", layout.data}})
            if (argument.find(from) != std::string::npos)
                argument.replace(argument.find(from), from.size(), to);
        arguments.push_back(argument);
    }
    trust::ElevatedSettings settings;
    settings.privateBase = layout.copies;
    settings.keys = {signer().publicKey()};
    // The installer echoes VELORIN_LAUNCHER_UID, and the running rows expect "uid=0", tying that
    // output to this value.
    settings.askingUser = 0;
    // RECORD tells the installer script where to write. PATH lets it find find, sort, xargs and
    // cat.
    settings.environment = {"RECORD=" + layout.record, "PATH=/usr/bin:/bin"};
    const auto [status, line] = runHelper(arguments, settings);

    if (!GetParam().runs)
    {
        // A refusal must have status 126, a verdict starting with the refusal prefix and
        // containing the row's phrase, and no record file, which shows the installer never
        // started.
        EXPECT_EQ(status, 126);
        EXPECT_EQ(line.rfind(platform::kRefusedPrefix, 0), 0u) << line;
        EXPECT_NE(line.find(GetParam().refusal), std::string::npos) << line;
        EXPECT_FALSE(fs::exists(layout.record));
    }
    else
    {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(line, "started\n");
        const std::string record = readFile(layout.record);
        // it ran from the private copies, with the checked files as its data
        EXPECT_EQ(record.rfind(layout.copies + "/velorin-install-", 0), 0u) << record;
        // Rows ending in "program=" are skipped for this check, so the data_path inside the copies
        // is required only for the other running rows.
        if (GetParam().request.back().rfind("program=", 0) != 0)
        {
            EXPECT_NE(record.find("data_path=" + layout.copies + "/velorin-install-"), std::string::npos)
                << record;
        }
        EXPECT_NE(record.find("uid=0 lock=" + layout.data + "/lock display=:7"), std::string::npos) << record;
    }
    // the copies went with the run
    if (fs::exists(layout.copies))
    {
        // Whether or not the helper removed the copies folder, nothing may remain in it, and group
        // and other get no permission bits. For example, 0700 & 077 is 0.
        EXPECT_TRUE(fs::is_empty(layout.copies));
        struct stat info;
        ASSERT_EQ(stat(layout.copies.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ElevatedHandOff,
    testing::Values(HandOffRow{"an update runs its checked installer",
                               [](Layout& l) { l.update(signer(), 1600, updateFiles()); }, kUpdate, true, ""},
                    HandOffRow{
                        "a planted PatchHost.exe beside an update without an installer",
                        [](Layout& l)
                        {
                            // The answer lists no installer, so a PatchHost.exe placed loose in
                            // Updates must not be run in its place.
                            l.update(signer(), 1600, {{"Docs/ReleaseNotes.txt", bzip2("Build 1600\r\n")}});
                            writeFile(l.data + "/Updates/PatchHost.exe", "#!/bin/sh\ntouch /tmp/pwned\n");
                        },
                        kUpdate, false, "no installer that the update's answer vouches for"},
                    HandOffRow{"the installer's package changed after it was signed",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // Replaced after signing, so its size and hash no longer match
                                   // what the answer describes.
                                   writeFile(l.data + "/Updates/1583/1600/Data/Updates/PatchHost.exe.vlbz2",
                                             bzip2("#!/bin/sh\ntouch /tmp/pwned\n"));
                               },
                               kUpdate, false, "is not the file that is vouched for"},
                    HandOffRow{"a data package changed after it was signed",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // Not the installer but a data file, so every listed package is
                                   // checked and not just the program that runs.
                                   writeFile(l.data + "/Updates/1583/1600/Data/Docs/ReleaseNotes.txt.vlbz2",
                                             bzip2("evil"));
                               },
                               kUpdate, false, "is not the file that is vouched for"},
                    HandOffRow{"a link planted at the update's folder",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // The real folder moves elsewhere and a link takes its place,
                                   // so the path still resolves to the signed content. The refusal
                                   // must therefore come from the link itself.
                                   fs::rename(l.data + "/Updates/1583/1600", l.data + "/elsewhere");
                                   fs::create_directory_symlink(l.data + "/elsewhere",
                                                                l.data + "/Updates/1583/1600");
                               },
                               kUpdate, false, "is a symbolic link"},
                    HandOffRow{"a link planted in place of a package",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // The same trick one level down, on a single package file.
                                   const std::string path =
                                       l.data + "/Updates/1583/1600/Data/Docs/ReleaseNotes.txt.vlbz2";
                                   fs::rename(path, l.data + "/notes");
                                   fs::create_symlink(l.data + "/notes", path);
                               },
                               kUpdate, false, "is a symbolic link"},
                    HandOffRow{"a file list cut short",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // The answer's list still names both files while the .action
                                   // names only the installer, so the mismatch alone must refuse.
                                   writeFile(l.data + "/Updates/1583/1600/1600.action",
                                             "file://Updates/PatchHost.exe\r\n");
                               },
                               kUpdate, false, "its file list is not the one its answer gives"},
                    HandOffRow{"an answer signed by another key",
                               [](Layout& l) { l.update(otherSigner(), 1600, updateFiles()); }, kUpdate,
                               false, "not signed by a trusted key"},
                    HandOffRow{"an install at another build",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // The answer stays valid for 1583 while the install now reports
                                   // 1500.
                                   writeFile(l.core + "/Core/Version.txt", "2.4 1500\r\n");
                               },
                               kUpdate, false, "is not at build 1583"},
                    HandOffRow{"an install others may change",
                               [](Layout& l)
                               {
                                   l.update(signer(), 1600, updateFiles());
                                   // Opens the install folder to writes by anyone, while its owner
                                   // and content stay unchanged.
                                   chmod(l.core.c_str(), 0777);
                               },
                               kUpdate, false, "is not an install that only root can change"},
                    HandOffRow{"an installer that unpacks past its signed size",
                               [](Layout& l)
                               {
                                   // Set before update(), so the signed answer claims 10 bytes
                                   // while kInstaller unpacks to more, and the refusal quotes that
                                   // 10.
                                   l.unpackedInstaller = 10;
                                   l.update(signer(), 1600, updateFiles());
                               },
                               kUpdate, false, "unpacks to more than the 10 bytes"},
                    HandOffRow{"a repair with its installer",
                               [](Layout& l) { l.update(signer(), 1583, updateFiles()); },
                               {"repair", "core_path=CORE", "data_path=DATA", "origin_build=1583",
                                "destination_build=1583"},
                               true,
                               ""},
                    HandOffRow{"a stand-alone program its answer names",
                               [](Layout& l)
                               {
                                   // The program is stored unpacked, and extraMembers swaps
                                   // "action_file" for a member naming it.
                                   l.update(signer(), 1600, {{"Setup1600.exe", kInstaller}},
                                            "\"excutable_file\": \"Setup1600.exe\", ");
                                   // the answer describes the program as it is, not packed
                                   const std::string answerPath = l.data + "/Updates/1583/1600/1600.answer";
                                   std::string answer = readFile(answerPath);
                                   // Drops the ".vlbz2" suffix that update() added. 19 is the
                                   // length of "Setup1600.exe.vlbz2": 13 for the name plus 6 for
                                   // the suffix.
                                   answer.replace(answer.find("Setup1600.exe.vlbz2"), 19, "Setup1600.exe");
                                   writeFile(answerPath, answer);
                                   // The answer was edited, so it is signed again; otherwise the
                                   // signature check would refuse the row.
                                   writeFile(answerPath + ".sig", signer().sign(answer));
                                   // The program the request names is placed in Updates, beside
                                   // the update's folder.
                                   writeFile(l.data + "/Updates/Setup1600.exe", kInstaller);
                               },
                               {"update", "core_path=CORE", "data_path=DATA", "origin_build=1583",
                                "destination_build=1600", "program=Setup1600.exe"},
                               true,
                               ""},
                    HandOffRow{"a program the answer does not name",
                               [](Layout& l)
                               {
                                   // A normal update whose answer has "action_file" and no member
                                   // naming Setup1600.exe, so the program placed beside it must be
                                   // refused.
                                   l.update(signer(), 1600, updateFiles());
                                   writeFile(l.data + "/Updates/Setup1600.exe", kInstaller);
                               },
                               {"update", "core_path=CORE", "data_path=DATA", "origin_build=1583",
                                "destination_build=1600", "program=Setup1600.exe"},
                               false,
                               "does not vouch for the program"},
                    HandOffRow{"a program that climbs out of the updates folder",
                               [](Layout&) {},
                               {"update", "core_path=CORE", "data_path=DATA", "origin_build=1583",
                                "destination_build=1600", "program=../x"},
                               false,
                               "neither monolithic nor program"},
                    HandOffRow{"an update back to an older build",
                               [](Layout&) {},
                               {"update", "core_path=CORE", "data_path=DATA", "origin_build=1583",
                                "destination_build=1500"},
                               false,
                               "an update leads to a newer build"}),
    testsupport::RowName());

// A hand-placed package: its signed description names the installer kept
// beside it.
struct PackageRow : testsupport::Row
{
    // Whether the signed description includes an "installer" member describing kInstaller.
    bool describesInstaller;
    // Appends "#" to the installer placed on disk. That is still a valid shell script, so only its
    // size and hash differ from the description.
    bool installerChanged;
    bool runs;
    const char* refusal;
};

class ElevatedPackage : public testing::TestWithParam<PackageRow>
{
};

TEST_P(ElevatedPackage, RunsOnlyTheInstallerItsDescriptionNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the install must be root's, and the copies' folder root's alone";
    testsupport::TempDir dir;
    Layout layout(dir.path());
    // Plain text rather than bzip2. A running row expects these bytes verbatim in the record,
    // which the installer script builds by cat-ing the files of its data folder.
    const std::string package = "a tar of the update";
    writeFile(layout.data + "/Updates/Vl2_1583-1600.vlbz2", package);
    writeFile(layout.data + "/Updates/PatchHost.exe",
              GetParam().installerChanged ? kInstaller + "#" : kInstaller);
    // The signature file holds a "signature: <base64>" line followed by the description. The
    // signature covers the description's bytes, including its final newline.
    const std::string description =
        "{\"package\": \"Vl2_1583-1600.vlbz2\", \"from\": 1583, \"to\": 1600, \"size\": " +
        std::to_string(package.size()) + ", \"sha256\": \"" + sha256Of(package) + "\"" +
        (GetParam().describesInstaller ? ", \"installer\": " + describe(kInstaller) : "") + "}\n";
    writeFile(layout.data + "/Updates/Vl2_1583-1600.vlbz2.sig",
              "signature: " + signer().sign(description) + "\n" + description);

    trust::ElevatedSettings settings;
    settings.privateBase = layout.copies;
    settings.keys = {signer().publicKey()};
    settings.environment = {"RECORD=" + layout.record};
    const auto [status, line] = runHelper({"update", "core_path=" + layout.core, "data_path=" + layout.data,
                                           "origin_build=1583", "destination_build=1600", "monolithic"},
                                          settings);
    // The refusal field of a running row is "started", which is what the verdict says when it
    // runs, so one check covers both outcomes.
    EXPECT_EQ(status, GetParam().runs ? 0 : 126) << line;
    EXPECT_NE(line.find(GetParam().refusal), std::string::npos) << line;
    if (GetParam().runs)
    {
        // the package it got is the checked copy
        EXPECT_NE(readFile(layout.record).find("a tar of the update"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, ElevatedPackage,
                         testing::Values(PackageRow{"with the installer its description names", true, false,
                                                    true, "started"},
                                         PackageRow{"with an installer changed since", true, true, false,
                                                    "is not the file that is vouched for"},
                                         PackageRow{"whose description names no installer", false, false,
                                                    false, "vouches for no installer"}),
                         testsupport::RowName());

// No keys are set, and the paths do not exist. The expected verdict is the missing-keys refusal,
// and this test needs no root.
TEST(ElevatedHandOffKeys, ABuildWithoutKeysRunsNothingAsRoot)
{
    trust::ElevatedSettings settings;
    settings.privateBase = "/nonexistent";
    const Verdict verdict = runHelper(
        {"update", "core_path=/x", "data_path=/y", "origin_build=1583", "destination_build=1600"}, settings);
    EXPECT_EQ(verdict.status, 126);
    EXPECT_NE(verdict.line.find("trusts no update key"), std::string::npos) << verdict.line;
}

TEST(ElevatedHandOffArguments, OnlyTheListedVariablesPassOn)
{
    trust::ElevatedSettings settings;
    settings.keys = {signer().publicKey()};
    // LD_PRELOAD is offered through --env, and the refusal must name the variable it rejected.
    std::vector<std::string> arguments = {"--env", "LD_PRELOAD=/tmp/evil.so"};
    arguments.insert(arguments.end(), kUpdate.begin(), kUpdate.end());
    const Verdict verdict = runHelper(arguments, settings);
    EXPECT_EQ(verdict.status, 126);
    EXPECT_NE(verdict.line.find("LD_PRELOAD"), std::string::npos) << verdict.line;
}

} // namespace
