// The strict reading of signed documents: what the lenient reader takes
// quietly (a key given twice, text after the value, numbers out of the
// grammar) is refused, and what it takes is read with its exact kind.
#include "JSONStrictReader.h"
#include "json_test_support.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

using namespace ZTKUtility;
using jsontest::describe;

namespace
{

// Passing &why makes readStrict fill in its reason, which ends with a byte offset. The "refused: "
// prefix keeps refusals apart from describe() texts.
std::string readStrictly(const std::string& text)
{
    JSONValue value;
    std::string why;
    if (!readStrict(text, value, &why))
        return "refused: " + why;
    return describe(value);
}

// The leading name initializes the Row base; expected is either a describe() text or "refused: "
// followed by the reader's reason.
struct StrictCase : testsupport::Row
{
    std::string text;
    const char* expected;
};

class StrictReader : public testing::TestWithParam<StrictCase>
{
};

// Unlike the lenient reader, which gives plain digits as u:, the strict reader gives a whole
// number as i:, for example i:1583. It turns to u: only above the signed range, and to d: beyond
// 64 bits.
TEST_P(StrictReader, ReadsOrRefuses)
{
    EXPECT_EQ(readStrictly(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictReader,
    testing::Values(
        StrictCase{"an answer", R"({"for_build": 1583, "update": 1600, "url": "https://h/"})",
                   "{for_build=i:1583,update=i:1600,url=s:https://h/}"},
        StrictCase{"a key given twice", R"({"update": 1600, "update": 1583})",
                   "refused: a member name given twice at byte 17"},
        StrictCase{"a key given twice through an escape", R"({"a": 1, "\u0061": 2})",
                   "refused: a member name given twice at byte 9"},
        StrictCase{"a key given twice deeper down", R"({"files": {"x": {"size": 1, "size": 2}}})",
                   "refused: a member name given twice at byte 28"},
        StrictCase{"text after the object", R"({"update": 1600} {"update": 1})",
                   "refused: text after the value at byte 17"},
        StrictCase{"white space after the object", "{\"a\": 1}\r\n\t ", "{a=i:1}"},
        StrictCase{"a NUL after the object", std::string("{}\0", 3),
                   "refused: text after the value at byte 2"},
        StrictCase{"a negative number keeps its sign", R"({"for_build": -4294965713})",
                   "{for_build=i:-4294965713}"},
        StrictCase{"beyond the signed range", "[18446744073709551615]", "[u:18446744073709551615]"},
        StrictCase{"beyond 64 bits is a double", "[18446744073709551616]", "[d:1.8446744073709552e+19]"},
        StrictCase{"a fraction is a double", "[1600.0]", "[d:1600]"},
        StrictCase{"an exponent is a double", "[16e2]", "[d:1600]"},
        StrictCase{"a leading zero", "[01583]", "refused: a number with a leading zero at byte 2"},
        StrictCase{"a plus sign", "[+1]", "refused: neither a value nor a number at byte 1"},
        StrictCase{"a point without digits", "[1.]",
                   "refused: a number without digits after its point at byte 3"},
        StrictCase{"words only in lower case", "[TRUE]", "refused: neither a value nor a number at byte 1"},
        StrictCase{"a trailing comma", "[1,]", "refused: neither a value nor a number at byte 3"},
        StrictCase{"a raw control character", "[\"a\x1b[2Jb\"]",
                   "refused: a control character in a string at byte 3"},
        StrictCase{"invalid UTF-8", "[\"\xff\"]", "refused: a string that is not UTF-8 at byte 2"},
        StrictCase{"an overlong form", "[\"\xc0\xaf\"]", "refused: a string that is not UTF-8 at byte 2"},
        StrictCase{"an encoded surrogate", "[\"\xed\xa0\x80\"]",
                   "refused: a string that is not UTF-8 at byte 2"},
        StrictCase{"UTF-8 is kept", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8f\x81\"]",
                   "[s:\\xC3\\xA9\\xE2\\x82\\xAC\\xF0\\x9F\\x8F\\x81]"},
        StrictCase{"escapes become UTF-8", R"(["\u00e9\ud83c\udfc1"])", "[s:\\xC3\\xA9\\xF0\\x9F\\x8F\\x81]"},
        StrictCase{"a lone high surrogate", R"(["\ud83c"])",
                   "refused: a high surrogate escape without its low one at byte 8"},
        StrictCase{"a lone low surrogate", R"(["\udfc1"])",
                   "refused: a low surrogate escape without its high one at byte 8"},
        StrictCase{"an unknown escape", R"(["\q"])", "refused: an unknown escape in a string at byte 3"},
        StrictCase{"an empty key is a key", R"({"": 1})", "{=i:1}"},
        StrictCase{"nothing at all", "", "refused: the text ends where a value should be at byte 0"},
        StrictCase{"a text cut short", R"({"a": [1, 2)",
                   "refused: neither a comma nor a closing bracket after an element at byte 11"}),
    testsupport::RowName());

// A million "[" must be refused without exhausting the stack, while 100 balanced levels still
// read, so the depth limit lies between the two.
TEST(StrictReaderNesting, DeepNestingIsRefusedNotRecursedInto)
{
    JSONValue value;
    EXPECT_FALSE(readStrict(std::string(1000000, '['), value));
    EXPECT_TRUE(readStrict(std::string(100, '[') + std::string(100, ']'), value));
}

} // namespace
