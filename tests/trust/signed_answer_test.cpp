// Signed answers are read strictly: a member that could be read two ways is
// refused, not read the lenient way. An answer of a build without keys is
// still read as the launcher always read answers.
#include "trust/SignedAnswer.h"

#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

namespace
{

// Sixty-four lower-case hex digits. The table shows that the same length in capitals is refused.
const std::string kDigest(64, 'a');

// Builds a full answer as the service gives it. The members text is spliced after action_file and
// before files, so it must start with a space and end with a comma: R"( "update": 1583,)" gives
// update twice.
std::string answerWith(const std::string& members)
{
    return R"({"for_build": 1583, "expires": 1797259294, "update": 1600, "url": "https://u/p/", "port": 443,)"
           R"( "method": "GET", "action_file": "file://Docs/A.txt",)" +
           members + R"( "files": {"Docs/A.txt.vlbz2": {"size": 10, "sha256": ")" + kDigest + R"("}}})";
}

struct StrictRow : testsupport::Row
{
    std::string body;
    bool read;
};

class StrictAnswer : public testing::TestWithParam<StrictRow>
{
};

// Each row checks only whether strict reading accepts or refuses the whole body. why is printed
// when the outcome differs.
TEST_P(StrictAnswer, IsReadOrRefusedWhole)
{
    trust::Answer answer;
    std::string why;
    EXPECT_EQ(trust::readAnswer(GetParam().body, trust::Reading::Strict, answer, why), GetParam().read)
        << why;
}

// -4294965713 + 2^32 = 1583, the build for_build already names, and strict reading refuses this
// wrap. 2^32 is refused as an update and 2^32 - 1 is accepted; a port of 2^16 is refused.
// Fractions, text, null and wrong member types are refused too. Unknown members are ignored even
// when they hold nested arrays and nulls. Bodies with a single member are read, so strict reading
// does not need every member.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StrictAnswer,
    testing::Values(
        StrictRow{"an answer as the service gives it", answerWith(""), true},
        StrictRow{"a key given twice", answerWith(R"( "update": 1583,)"), false},
        StrictRow{"another object after it", answerWith("") + R"({"update": 1583})", false},
        StrictRow{"a build below zero that wraps to the installed one",
                  answerWith(R"( "for_build": -4294965713,)"), false},
        StrictRow{"for_build below zero", R"({"for_build": -4294965713})", false},
        StrictRow{"an update of minus one", R"({"update": -1})", false},
        StrictRow{"an update beyond 32 bits", R"({"update": 4294967296})", false},
        StrictRow{"the largest build", R"({"update": 4294967295})", true},
        StrictRow{"a port beyond 16 bits", R"({"port": 65536})", false},
        StrictRow{"a build with a fraction", R"({"update": 1600.0})", false},
        StrictRow{"a build written as text", R"({"update": "1600"})", false},
        StrictRow{"a url that is a number", R"({"url": 5})", false},
        StrictRow{"a member that is null", R"({"update": null})", false},
        StrictRow{"a size below zero", R"({"files": {"a": {"size": -1, "sha256": ")" + kDigest + R"("}}})",
                  false},
        StrictRow{"a digest in capitals",
                  R"({"files": {"a": {"size": 1, "sha256": ")" + std::string(64, 'A') + R"("}}})", false},
        StrictRow{"an unpacked size of text",
                  R"({"files": {"a": {"size": 1, "sha256": ")" + kDigest + R"(", "unpacked_size": "9"}}})",
                  false},
        StrictRow{"files that are no object", R"({"files": []})", false},
        StrictRow{"members it does not know", R"({"update": 1600, "news": [1, {"x": null}]})", true},
        StrictRow{"no object at all", R"([1600])", false}),
    testsupport::RowName());

// Reads a full answer plus the member as spelled in answerWith's argument. The checks show which
// typed fields it fills.
TEST(StrictAnswer, GivesTheValuesAsTheyStand)
{
    trust::Answer answer;
    std::string why;
    ASSERT_TRUE(trust::readAnswer(answerWith(R"( "excutable_file": "Setup\u00e9.exe",)"),
                                  trust::Reading::Strict, answer, why))
        << why;
    EXPECT_EQ(answer.forBuild.value, 1583u);
    EXPECT_EQ(answer.update.value, 1600u);
    EXPECT_EQ(answer.port.value, 443);
    EXPECT_EQ(answer.executable.value, "Setup\xc3\xa9.exe");
    ASSERT_EQ(answer.files.count("Docs/A.txt.vlbz2"), 1u);
    EXPECT_EQ(answer.files.at("Docs/A.txt.vlbz2").size, 10);
    // No status member is given, so its present flag stays false.
    EXPECT_FALSE(answer.status.present);
}

// What the launcher always read from an answer, it still reads so in a
// build that trusts no key.
TEST(LenientAnswer, KeepsTheConversionsOfABuildWithoutKeys)
{
    trust::Answer answer;
    std::string why;
    // update is given twice and for_build is below zero, both of which strict reading refuses.
    // port is text.
    ASSERT_TRUE(
        trust::readAnswer(R"({"update": 1600, "update": 1583, "for_build": -4294965713, "port": "x"})",
                          trust::Reading::Lenient, answer, why));
    // With the same key given twice, the first value, 1600, is kept.
    EXPECT_EQ(answer.update.value, 1600u);
    // -4294965713 wraps modulo 2^32 to 1583.
    EXPECT_EQ(answer.forBuild.value, 1583u);
    EXPECT_TRUE(answer.port.present);
    // A port written as text is recorded as present but invalid rather than refusing the whole
    // answer.
    EXPECT_FALSE(answer.port.valid);
    // Lenient reading still refuses text that is not JSON at all.
    EXPECT_FALSE(trust::readAnswer("not json", trust::Reading::Lenient, answer, why));
}

} // namespace
