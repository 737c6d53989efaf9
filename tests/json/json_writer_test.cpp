/*
 * Checks the text that JSONValue's stream output produces, first as a table of values against
 * exact expected strings. String bytes are checked against both the library's own reader and
 * Python's strict json parser. Other tests cover the stream's number format, its error state and
 * depth that resets between documents. Containers are written one member per line, two spaces per
 * level, with empty ones as "{ }" and "[ ]", and the expected texts list object keys in sorted
 * order. A last test writes from two threads at once and expects each result to equal its
 * single-threaded text.
 */
#include "JSONValue.h"
#include "json_test_support.h"
#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

using namespace ZTKUtility;
using jsontest::describe;

namespace
{

// Uses a fresh stream, so every case sees default formatting: six significant digits for doubles
// and no fixed or showpoint flag.
std::string written(const JSONValue& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

JSONValue array(std::initializer_list<JSONValue> elements)
{
    return JSONValue(JSONValue::Array(elements));
}

// The leading string of each row initializes the Row base, and RowName is passed below as the name
// generator.
struct WriteCase : testsupport::Row
{
    JSONValue value;
    std::string expected;
};

class Writer : public testing::TestWithParam<WriteCase>
{
};

TEST_P(Writer, WritesTheDocumentedText)
{
    EXPECT_EQ(written(GetParam().value), GetParam().expected);
}

JSONValue example()
{
    JSONValue v;
    v.set("a", UInt64(1));
    v.set("b", array({JSONValue(true), JSONValue("x")}));
    return v;
}

// Sets "k" before "e", yet the expected text lists "e" first. Empty containers stay on one line
// even at the third level.
JSONValue nested()
{
    JSONValue inner;
    inner.set("k", JSONValue());
    inner.set("e", JSONValue::Object());
    JSONValue v;
    v.set("list", array({array({JSONValue(Int64(-1))}), inner, JSONValue(JSONValue::Array())}));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writer,
    testing::Values(
        WriteCase{"Null", JSONValue(), "null"}, WriteCase{"True", JSONValue(true), "true"},
        WriteCase{"False", JSONValue(false), "false"}, WriteCase{"Signed", JSONValue(Int64(-42)), "-42"},
        WriteCase{"Unsigned", JSONValue(UInt64(18446744073709551615ull)), "18446744073709551615"},
        WriteCase{"DoubleSixSignificantDigits", JSONValue(1234567.0), "1.23457e+06"},
        WriteCase{"DoubleFraction", JSONValue(2.5), "2.5"},
        WriteCase{"EmptyObject", JSONValue(JSONValue::Object()), "{ }"},
        WriteCase{"EmptyArray", JSONValue(JSONValue::Array()), "[ ]"},
        WriteCase{"DocumentedExample", example(), "{\n  \"a\":1,\n  \"b\":[\n    true,\n    \"x\"\n  ]\n}"},
        WriteCase{
            "NestedLevels", nested(),
            "{\n  \"list\":[\n    [\n      -1\n    ],\n    {\n      \"e\":{ },\n      \"k\":null\n    },\n"
            "    [ ]\n  ]\n}"},
        WriteCase{"EscapeTable", JSONValue(std::string("\\/\"\b\f\n\r\t")), R"("\\\/\"\b\f\n\r\t")"},
        WriteCase{"OtherControlBytesAsUnicodeEscapes", JSONValue(std::string("a\x01\x7F\xC3\xA9", 5)),
                  std::string("\"a\\u0001\\u007f\xC3\xA9\"")},
        WriteCase{"KeysEscapedToo", JSONValue(JSONValue::Object{{"a\"b", JSONValue(true)}}),
                  "{\n  \"a\\\"b\":true\n}"},
        // << made "nan" and "inf" of these, which no JSON reader takes
        WriteCase{"NaNIsNull", JSONValue(std::numeric_limits<double>::quiet_NaN()), "null"},
        WriteCase{"InfinityIsNull", JSONValue(std::numeric_limits<double>::infinity()), "null"},
        WriteCase{"NegativeInfinityIsNull", JSONValue(-std::numeric_limits<double>::infinity()), "null"},
        WriteCase{"NonFiniteInsideArray",
                  array({JSONValue(-std::numeric_limits<double>::quiet_NaN()), JSONValue(1.5)}),
                  "[\n  null,\n  1.5\n]"}),
    testsupport::RowName());

// What Python's json module, a strict parser, makes of `json`: the string's UTF-8 bytes, or
// nullopt when it refuses the text (a raw control byte, invalid UTF-8).
std::optional<std::string> strictlyParsed(const std::string& json)
{
    // The JSON goes through a file, so its bytes reach Python without shell quoting. decode()
    // fails on invalid UTF-8 and json.loads refuses raw control characters, and either failure
    // gives a non-zero exit.
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("in.json"), json);
    const std::string command =
        "python3 -c 'import json, sys; "
        "sys.stdout.buffer.write(json.loads(open(sys.argv[1], \"rb\").read().decode()).encode())' " +
        dir.file("in.json") + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string parsed;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        parsed.append(buffer, n);
    // pclose gives the command's exit status and only 0 counts as accepted, so a failed popen or a
    // missing python3 also yields nullopt.
    return pclose(pipe) == 0 ? std::optional<std::string>(parsed) : std::nullopt;
}

struct RemoteTextCase : testsupport::Row
{
    std::string text;
    std::string written;
    // valid UTF-8, so that a strict parser takes what is written
    bool utf8;
};

// All 33 one-byte controls, 0x00 to 0x1F and then 0x7F. Appending char by char keeps the leading
// NUL inside the string.
std::string allControlBytes()
{
    std::string bytes;
    for (int byte = 0; byte < 0x20; ++byte)
        bytes += static_cast<char>(byte);
    return bytes + '\x7F';
}

class WriterRemoteText : public testing::TestWithParam<RemoteTextCase>
{
};

// Text from a server, such as a reason phrase with an escape sequence: written
// as JSON that any parser takes, that puts nothing raw on a terminal, and that
// our reader gives back byte for byte.
TEST_P(WriterRemoteText, IsWrittenAsStrictJsonAndReadsBack)
{
    const RemoteTextCase& row = GetParam();
    const std::string json = written(JSONValue(row.text));
    EXPECT_EQ(json, row.written);
    std::istringstream in(json);
    JSONValue back;
    in >> back;
    EXPECT_EQ(back.as<std::string>(), row.text);
    // Only rows marked as valid UTF-8 go to the strict parser, because its decode() would refuse
    // the others before json.loads sees them.
    if (row.utf8)
    {
        EXPECT_EQ(strictlyParsed(json), std::optional<std::string>(row.text)) << json;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterRemoteText,
    testing::Values(
        RemoteTextCase{"EscapeSequence", "Bad \x1B]0;owned\x07\x1B[2J",
                       R"("Bad \u001b]0;owned\u0007\u001b[2J")", true},
        RemoteTextCase{"CarriageReturnAlone", "ok\rfake", R"("ok\rfake")", true},
        RemoteTextCase{"Bell", "\x07", R"("\u0007")", true},
        RemoteTextCase{"Nul", std::string("a\0b", 3), R"("a\u0000b")", true},
        RemoteTextCase{"Delete", "a\x7F", R"("a\u007f")", true},
        RemoteTextCase{"EveryControlByte", allControlBytes(),
                       R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
                       R"(\u001d\u001e\u001f\u007f")",
                       true},
        // valid JSON as they are; the command line escapes them in its own output
        RemoteTextCase{"C1ControlAsUtf8StaysAsItIs",
                       "\xC2\x9B"
                       "31m",
                       "\"\xC2\x9B"
                       "31m\"",
                       true},
        RemoteTextCase{"MultiByteUtf8StaysAsItIs", "Gr\xC3\xBC\xC3\x9F \xE9\x9B\xAA \xF0\x9F\x8F\x81",
                       "\"Gr\xC3\xBC\xC3\x9F \xE9\x9B\xAA \xF0\x9F\x8F\x81\"", true},
        // the library's strings are bytes (a stored name, a password): kept as they are
        RemoteTextCase{"InvalidUtf8StaysAsItsBytes", "\xFF\xC3(", "\"\xFF\xC3(\"", false}),
    testsupport::RowName());

// Number text follows the stream's flags: precision 10 prints 1234567 without an exponent, and
// fixed with precision 2 prints 0.5 as 0.50.
TEST(WriterStream, UsesTheStreamsOwnNumberFormat)
{
    std::ostringstream out;
    out << std::setprecision(10) << JSONValue(1234567.0) << ' ' << std::fixed << std::setprecision(2)
        << JSONValue(0.5);
    EXPECT_EQ(out.str(), "1234567 0.50");
}

TEST(WriterStream, BadStreamIsRefused)
{
    std::ostringstream out;
    out.setstate(std::ios_base::badbit);
    EXPECT_THROW(out << JSONValue(1.0), JSONBadStream);
}

// Two identical texts show that no nesting depth is left over from the first document to indent
// the second.
TEST(WriterStream, DepthReturnsToZeroAfterEachDocument)
{
    std::ostringstream out;
    out << example();
    out << ' ';
    out << example();
    const std::string one = written(example());
    EXPECT_EQ(out.str(), one + " " + one);
}

TEST(WriterRoundTrip, ReadingWhatWasWrittenGivesTheSameTree)
{
    JSONValue v = nested();
    v.set("text", std::string("quote\" slash/ back\\ tab\t nl\n \xC3\xA9 \x01"));
    v.set("odd \"key\"", array({JSONValue(UInt64(0)), JSONValue(Int64(-9000000000)), JSONValue(0.25),
                                JSONValue(-1e-5), JSONValue(false)}));
    v.set("e", JSONValue::Object());
    std::istringstream in(written(v));
    JSONValue back;
    in >> back;
    EXPECT_EQ(describe(back), describe(v));
    EXPECT_EQ(written(back), written(v));
}

// Non-finite doubles come out as null whatever the precision or showpoint flag. describe() shows
// the finite 0.5 as d:0.5.
TEST(WriterRoundTrip, NonFiniteNumbersReadBackAsNull)
{
    JSONValue v;
    v.set("inf", std::numeric_limits<double>::infinity());
    v.set("nan", std::numeric_limits<double>::quiet_NaN());
    v.set("list", array({JSONValue(-std::numeric_limits<double>::infinity()), JSONValue(0.5)}));
    std::ostringstream out;
    out << std::setprecision(3) << std::showpoint << v;
    std::istringstream in(out.str());
    JSONValue back;
    in >> back;
    EXPECT_EQ(describe(back), "{inf=null,list=[null,d:0.5],nan=null}");
}

TEST(WriterThreads, ConcurrentWritersKeepTheirOwnIndentation)
{
    // the nesting depth was one process-wide counter, so parallel writers shifted each other's lines
    JSONValue deep = JSONValue(UInt64(7));
    // Six wraps give seven object levels, each holding the previous one twice (under "next" and
    // inside "list"), so the text grows fast and stays deeply indented.
    for (int i = 0; i < 6; ++i)
    {
        JSONValue level;
        level.set("next", deep);
        level.set("list", array({deep, JSONValue(true)}));
        deep = level;
    }
    const std::string expectedDeep = written(deep);
    const std::string expectedExample = written(example());
    bool deepOk = true;
    bool exampleOk = true;
    std::thread first(
        [&]
        {
            for (int i = 0; i < 300; ++i)
                deepOk = deepOk && written(deep) == expectedDeep;
        });
    std::thread second(
        [&]
        {
            for (int i = 0; i < 3000; ++i)
                exampleOk = exampleOk && written(example()) == expectedExample;
        });
    first.join();
    second.join();
    EXPECT_TRUE(deepOk);
    EXPECT_TRUE(exampleOk);
    // Fourteen spaces after a line break means keys at the seventh object level, so the tree is
    // deep enough for any shifted indentation to show.
    EXPECT_NE(expectedDeep.find("\n              "), std::string::npos); // really nested
}

} // namespace
