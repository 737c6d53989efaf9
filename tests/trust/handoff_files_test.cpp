// Which files a hand-off carries: the answer's list, whole, or nothing.
#include "trust/HandOffFiles.h"

#include "tests/support/TableRow.h"
#include "tests/trust/TestSigner.h"

#include <gtest/gtest.h>

namespace
{

using Entries = std::vector<std::string>;

// Builds an answer whose action file is present and valid, with the given list text as its value.
// Each named entry goes into the files map with size 10, a 64-character digest and -1 as its third
// field. Rows vary only the list text and which entries have a digest.
trust::Answer updateAnswer(const std::string& actionFile, const Entries& files)
{
    trust::Answer answer;
    // The three values fill present, valid and value. These are the same members that
    // signed_answer_test reads as port.present, port.valid and update.value.
    answer.actionFile = {true, true, actionFile};
    for (const std::string& file : files)
        answer.files[file] = trust::SignedFile{10, std::string(64, 'a'), -1};
    return answer;
}

const std::string kList =
    "file://Docs/A.txt\r\nfile://Bin64/Velorin2 Mod Mode.exe\r\nfile://Updates/PatchHost.exe\r\n";
const Entries kFiles = {"Docs/A.txt.vlbz2", "Bin64/Velorin2 Mod Mode.exe.vlbz2",
                        "Updates/PatchHost.exe.vlbz2"};
// kFiles without the mod-mode executable. The first row asks for exactly this set and expects it
// back unchanged, with the installer flag set.
const Entries kWithoutModMode = {"Docs/A.txt.vlbz2", "Updates/PatchHost.exe.vlbz2"};

// The leading string of each row goes to the testsupport::Row base, and RowName() builds the test
// name from the row. The remaining members are one call's inputs and the outcome expected from it.
struct HandOffRow : testsupport::Row
{
    trust::Answer answer;
    trust::HandOff kind;
    // False stands for a build that trusts no key. In that case a list is taken as it is, and the
    // answer is not checked against it.
    bool vouched;
    Entries listed;
    Entries handed; // empty: refused
    // The files.installer expected after the call. In this table it is true only for accepted
    // hand-offs whose entries include Updates/PatchHost.exe.vlbz2.
    bool installer;
};

class HandOffSet : public testing::TestWithParam<HandOffRow>
{
};

TEST_P(HandOffSet, IsTheAnswersListOrNothing)
{
    const HandOffRow& row = GetParam();
    trust::HandOffFiles files;
    std::string why;
    // The third argument is false in every row. The call fills files and why, and returns whether
    // anything is handed over.
    const bool handed = trust::handOffFiles(row.answer, row.kind, false, row.vouched, row.listed, files, why);
    // A refusal is written as an empty expected list. So an empty list that is accepted still
    // fails here, as the "an empty list without keys" row requires.
    EXPECT_EQ(handed, !row.handed.empty()) << why;
    // On refusal, files.entries must be left empty rather than partly filled. The whole list or
    // nothing reaches the caller.
    EXPECT_EQ(files.entries, handed ? row.handed : Entries());
    // Checked on refusals too, so a refused hand-off must never leave the installer flag set.
    EXPECT_EQ(files.installer, row.installer);
}

trust::Answer programAnswer()
{
    // The update answer plus an executable name. The rows using it expect a refusal whether or not
    // the build has keys, even when nothing is asked for.
    trust::Answer answer = updateAnswer(kList, kFiles);
    answer.executable = {true, true, "Setup1600.exe"};
    return answer;
}

// With keys, an update must ask for exactly the answer's list without the mod-mode entry, and
// every entry needs a digest. Asking for PatchHost alone, asking for one extra file, or leaving
// PatchHost without a digest are all refused. A repair has an empty action list. It may ask for
// any non-empty subset of the files map, and gets it back in the order it asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOffSet,
    testing::Values(
        HandOffRow{"the update's list, without what the mod mode needs", updateAnswer(kList, kFiles),
                   trust::HandOff::Update, true, kWithoutModMode, kWithoutModMode, true},
        HandOffRow{"a list cut short",
                   updateAnswer(kList, kFiles),
                   trust::HandOff::Update,
                   true,
                   {"Updates/PatchHost.exe.vlbz2"},
                   {},
                   false},
        HandOffRow{
            "no list at all", updateAnswer(kList, kFiles), trust::HandOff::Update, true, {}, {}, false},
        HandOffRow{"a list with a file more",
                   updateAnswer(kList, kFiles),
                   trust::HandOff::Update,
                   true,
                   {"Docs/A.txt.vlbz2", "Updates/PatchHost.exe.vlbz2", "Bin64/Other.exe.vlbz2"},
                   {},
                   false},
        HandOffRow{"a file the answer has no digest for",
                   updateAnswer(kList, {"Docs/A.txt.vlbz2"}),
                   trust::HandOff::Update,
                   true,
                   kWithoutModMode,
                   {},
                   false},
        HandOffRow{"an answer that names a stand-alone program",
                   programAnswer(),
                   trust::HandOff::Update,
                   true,
                   {},
                   {},
                   false},
        HandOffRow{"the same without keys", programAnswer(), trust::HandOff::Update, false, {}, {}, false},
        HandOffRow{"an answer without a list",
                   trust::Answer(),
                   trust::HandOff::Update,
                   true,
                   kWithoutModMode,
                   {},
                   false},
        HandOffRow{"a list without keys is taken as it is",
                   trust::Answer(),
                   trust::HandOff::Update,
                   false,
                   {"Docs/A.txt.vlbz2"},
                   {"Docs/A.txt.vlbz2"},
                   false},
        HandOffRow{
            "an empty list without keys", trust::Answer(), trust::HandOff::Update, false, {}, {}, false},
        HandOffRow{"a repair of the files it offers",
                   updateAnswer("", kFiles),
                   trust::HandOff::Repair,
                   true,
                   {"Updates/PatchHost.exe.vlbz2", "Docs/A.txt.vlbz2"},
                   {"Updates/PatchHost.exe.vlbz2", "Docs/A.txt.vlbz2"},
                   true},
        HandOffRow{"a repair of a file it does not offer",
                   updateAnswer("", kFiles),
                   trust::HandOff::Repair,
                   true,
                   {"Docs/B.txt.vlbz2"},
                   {},
                   false},
        HandOffRow{
            "a repair of nothing", updateAnswer("", kFiles), trust::HandOff::Repair, true, {}, {}, false}),
    testsupport::RowName());

TEST(ActionList, ALineTooLongMakesTheWholeListUnreadable)
{
    Entries entries;
    // The long line is 7 + 2040 = 2047 characters, which is still accepted.
    EXPECT_TRUE(trust::actionEntries("file://a\nfile://" + std::string(2040, 'b') + "\nnot a file\n\n", true,
                                     entries));
    // The two entries are "a" and the 2047-character name. "not a file" and the empty line add
    // nothing.
    EXPECT_EQ(entries.size(), 2u);
    // Here the line is 7 + 2041 = 2048 characters and is measured even without a closing newline.
    // One such line refuses the whole list.
    EXPECT_FALSE(trust::actionEntries("file://a\nfile://" + std::string(2041, 'b'), true, entries));
    // entries still held the previous call's two results, so a refusal must clear it rather than
    // leave them.
    EXPECT_TRUE(entries.empty());
}

struct ManifestRow : testsupport::Row
{
    // The manifest body that gets signed. The rows build it from kPackage.
    std::string description;
    bool signedByUs;
    bool read;
    bool installer;
};

class Manifest : public testing::TestWithParam<ManifestRow>
{
};

TEST_P(Manifest, IsReadOnlyWhenSignedAndWhole)
{
    // Two signers with distinct keys, of which only signer's public key is trusted. A body signed
    // by other must therefore be refused.
    const TestSigner signer, other;
    // A "signature: " line over exactly the body, followed by that body.
    const std::string text =
        "signature: " + (GetParam().signedByUs ? signer : other).sign(GetParam().description) + "\n" +
        GetParam().description;
    trust::PackageManifest manifest;
    std::string why;
    ASSERT_EQ(trust::readPackageManifest(text, {signer.publicKey()}, manifest, why), GetParam().read) << why;
    // Checked even on refusal, so a refused manifest must not report an installer.
    EXPECT_EQ(manifest.hasInstaller, GetParam().installer);
    if (GetParam().read)
    {
        // Every row that can be read declares "to": 1600 in kPackage.
        EXPECT_EQ(manifest.to, 1600u);
    }
}

// The package object is left open. Rows close it with "}\n" or add members first, such as an
// installer object or a second "to".
const std::string kPackage =
    R"({"package": "Vl2_1583-1600.vlbz2", "from": 1583, "to": 1600, "size": 3, "sha256": ")" +
    std::string(64, 'b') + R"(")";

// An installer object without its sha256 is refused. A second "to" is refused as a duplicate
// member, even though the first "to" alone would be accepted.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, Manifest,
    testing::Values(ManifestRow{"a package alone", kPackage + "}\n", true, true, false},
                    ManifestRow{"with its installer",
                                kPackage + R"(, "installer": {"size": 5, "sha256": ")" +
                                    std::string(64, 'c') + "\"}}\n",
                                true, true, true},
                    ManifestRow{"signed by another key", kPackage + "}\n", false, false, false},
                    ManifestRow{"an installer without its digest",
                                kPackage + R"(, "installer": {"size": 5}})", true, false, false},
                    ManifestRow{"a build given twice", kPackage + R"(, "to": 1700})", true, false, false}),
    testsupport::RowName());

} // namespace
