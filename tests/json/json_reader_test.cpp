/*
 * Checks the lenient stream reader, `in >> value`, by comparing each result's describe() text, so
 * that a change in kind, such as u: becoming i:, shows as a plain string mismatch. Every table row
 * is read twice: once from a whole string, and once through ChunkedBuffer at several chunk sizes,
 * so that refills and look-ahead are exercised. Separate tests cover the nesting depth limits,
 * where a stream stops after a document, reading into a value that already holds a kind, and
 * readExisting, which only updates members the value already has.
 */
#include "JSONValue.h"
#include "json_test_support.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace ZTKUtility;
using jsontest::describe;

namespace
{

// Reads text into a null value and describes the result, or names the exception.
std::string readFrom(std::istream& in)
{
    // Only JSONBadFormat and JSONBadType are turned into names, so table rows can expect a refusal
    // as a string. Any other exception, JSONBadStream for one, escapes and fails the test.
    try
    {
        // A fresh null value lets the text choose the kind; reading into a value that already
        // holds a kind behaves differently, as the ReaderHeld tests show.
        JSONValue v;
        in >> v;
        return describe(v);
    }
    catch (const JSONBadFormat&)
    {
        return "BadFormat";
    }
    catch (const JSONBadType&)
    {
        return "BadType";
    }
}

// Hands the reader the whole text at once, unlike the chunked test, which gives it a few bytes at
// a time.
std::string read(const std::string& text)
{
    std::istringstream in(text);
    return readFrom(in);
}

// The leading name in each braced row initializes the Row base; the remaining two fields follow it
// in order.
struct ReadCase : testsupport::Row
{
    std::string text;
    // Either a describe() text or one of the names "BadFormat" and "BadType" that readFrom
    // returns.
    const char* expected;
};

class Reader : public testing::TestWithParam<ReadCase>
{
};

TEST_P(Reader, ReadsTheDocumentedValue)
{
    EXPECT_EQ(read(GetParam().text), GetParam().expected);
}

// The same text handed over a few bytes at a time must read the same.
TEST_P(Reader, ReadsTheSameInSmallChunks)
{
    // With a chunk of 1, every byte needs its own refill; 2, 3 and 7 make the buffer ends fall at
    // different places inside tokens and escapes.
    for (std::size_t chunk : {1, 2, 3, 7})
    {
        jsontest::ChunkedBuffer buffer(GetParam().text, chunk);
        std::istream in(&buffer);
        // The streamed label names the chunk size, so a failure message shows which split broke.
        EXPECT_EQ(readFrom(in), GetParam().expected) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reader,
    testing::Values(
        ReadCase{"MembersOrderedByKey", R"({"b":2,"a":"x"})", "{a=s:x,b=u:2}"},
        ReadCase{"MinusMakesSigned", R"({"n":-5})", "{n=i:-5}"},
        ReadCase{"DigitsMakeUnsigned", R"({"n":5})", "{n=u:5}"},
        ReadCase{"DotMakesDouble", R"({"n":5.0})", "{n=d:5}"},
        ReadCase{"ExponentMakesDouble", R"({"n":5e3})", "{n=d:5000}"},
        ReadCase{"NegativeExponent", R"({"n":-5E-1})", "{n=d:-0.5}"},
        ReadCase{"FirstOfRepeatedKeyWins", R"({"a":1,"a":2})", "{a=u:1}"},
        ReadCase{"UnorderedKeysWithRepeats", R"({"d":1,"b":2,"d":3,"a":4,"b":5,"c":6})",
                 "{a=u:4,b=u:2,c=u:6,d=u:1}"},
        ReadCase{"LongKeysAndStrings", R"({"a key of twenty one":"fourteen bytes","b":"thirteen byte"})",
                 "{a key of twenty one=s:fourteen bytes,b=s:thirteen byte}"},
        ReadCase{"EscapedZeroByteKept", R"(["a\u0000b"])", "[s:a\\x00b]"},
        ReadCase{"UnicodeEscapeAscii", R"(["\u0041"])", "[s:A]"},
        ReadCase{"UnicodeEscapeKeepsOneByte", R"(["\u20AC"])", "[s:\\xAC]"},
        ReadCase{"UnicodeEscapeNonHexCountsAllOnes", R"(["\uZZ41"])", "[s:A]"},
        ReadCase{"EscapedSlash", R"(["a\/b"])", "[s:a/b]"},
        ReadCase{"EscapeTable", R"(["\b\f\n\r\t\"\\\q"])", "[s:\\x08\\x0C\\x0A\\x0D\\x09\"\\x5Cq]"},
        ReadCase{"HighBytesKept", "[\"\xC3\xA9\"]", "[s:\\xC3\\xA9]"},
        ReadCase{"WordsInAnyCase", "[TRUE,False,NULL,tRuE]", "[true,false,null,true]"},
        ReadCase{"NestedArrays", R"([1,[2,3],{"k":null}])", "[u:1,[u:2,u:3],{k=null}]"},
        ReadCase{"SpacesEverywhere", " { \"a\" : [ 1 , 2 ] ,\n \"b\" : { } } ", "{a=[u:1,u:2],b={}}"},
        ReadCase{"MissingColonTolerated", R"({"a" 1})", "{a=u:1}"},
        ReadCase{"LaterMinusMakesSigned", "[12-3]", "[i:12,u:3]"},
        ReadCase{"SecondDotEndsNumber", "[1.2.3]", "[d:1.2,u:3]"},
        ReadCase{"LoneMinusIsZero", "[-]", "[i:0]"}, ReadCase{"ExponentWithoutDigitsIsZero", "[1e]", "[d:0]"},
        ReadCase{"OverflowIsZero", "[99999999999999999999]", "[u:0]"},
        ReadCase{"LargestUnsigned", "[18446744073709551615]", "[u:18446744073709551615]"},
        ReadCase{"SmallestSigned", "[-9223372036854775808]", "[i:-9223372036854775808]"},
        ReadCase{"StrayCharactersInArraySkipped", "[1 x 2]", "[u:1,u:2]"},
        ReadCase{"EmptyContainers", "[[],{}]", "[[],{}]"}, ReadCase{"TopLevelNumber", "42", "u:42"},
        ReadCase{"TopLevelSigned", "-7", "i:-7"}, ReadCase{"TopLevelDouble", "1.5", "d:1.5"},
        ReadCase{"TopLevelString", R"("abc")", "s:abc"},
        ReadCase{"TopLevelStringAfterSpaces", "  \"abc\"", "s:abc"},
        ReadCase{"TopLevelBoolAfterSpaces", "\n true", "true"},
        ReadCase{"TopLevelNullWordUnchecked", "nonsense", "null"},
        ReadCase{"EndAfterMemberKeepsObject", R"({"a":1)", "{a=u:1}"},
        ReadCase{"EndInsideNestedKeepsAll", R"({"a":{"b":[1,2)", "{a={b=[u:1,u:2]}}"},
        ReadCase{"EndInsideArray", "[1,", "[u:1]"}, ReadCase{"EndRightAfterBracket", "[", "[]"},
        ReadCase{"EndInsideString", R"({"a":"xy)", "{a=s:xy}"},
        ReadCase{"EndAfterComma", R"({"a":1,)", "BadFormat"}, ReadCase{"EndAfterBrace", "{", "BadFormat"},
        ReadCase{"OnlySpaces", "   \t\n ", "BadFormat"}, ReadCase{"Empty", "", "BadFormat"},
        ReadCase{"NoValue", "x", "BadType"}, ReadCase{"StrayKeyCharacter", "{x}", "BadFormat"},
        ReadCase{"StrayAfterMember", R"({"a":1 x})", "BadFormat"},
        ReadCase{"EmptyKeyUnsupported", R"({"":1})", "BadFormat"},
        ReadCase{"TruncatedTrue", "[trux]", "BadFormat"},
        ReadCase{"TruncatedFalseAtEnd", "[fals", "BadFormat"},
        ReadCase{"TruncatedNull", R"({"a":nul})", "BadFormat"},
        ReadCase{"WrongNullLetter", "[nulx]", "BadFormat"}),
    testsupport::RowName());

// Two hundred levels are within the reader's depth limit; a million, below, are not.
TEST(ReaderNesting, DeepButSaneNestingReads)
{
    const std::string text = std::string(200, '[') + std::string(200, ']');
    // Only the prefix is compared because the full description is 400 brackets long; a refusal
    // would have produced "BadFormat" here instead.
    EXPECT_EQ(read(text).substr(0, 6), "[[[[[[");
}

TEST(ReaderNesting, AMillionBracketsAreRefused)
{
    // used to recurse until the stack ran out
    EXPECT_EQ(read(std::string(1000000, '[')), "BadFormat");
    // The same limit holds for objects, where each unclosed "{" is reached as the value of no key
    // at all.
    EXPECT_EQ(read(std::string(1000000, '{')), "BadFormat");
    // Each "{\"a\":" opens an object whose member value starts the next object, so nesting also
    // grows through member values, 100000 levels deep.
    std::string members;
    for (int i = 0; i < 100000; ++i)
        members += "{\"a\":";
    EXPECT_EQ(read(members), "BadFormat");
}

// The failbit is set before any extraction, so the reader must check the stream state first and
// throw rather than read "{}".
TEST(ReaderStream, BadStreamIsRefusedBeforeReading)
{
    std::istringstream in("{}");
    in.setstate(std::ios_base::failbit);
    JSONValue v;
    EXPECT_THROW(in >> v, JSONBadStream);
    // The stream is still failed, so this second extraction throws again; it is repeated only so
    // that the message text can be inspected.
    try
    {
        in >> v;
    }
    catch (const JSONBadStream& e)
    {
        EXPECT_STREQ(e.what(), "[JSON] failed to perform io operation, bad stream");
    }
}

// Three documents are read back to back from one stream: each extraction must stop right after its
// closing bracket, so the next one starts at the following " {" or "[".
TEST(ReaderStream, StopsRightAfterTheDocument)
{
    // the reader used to rewind to position 0, so a second document read the first one again
    std::istringstream in(R"({"a":1} {"b":2}[3])");
    JSONValue first, second, third;
    in >> first >> second >> third;
    EXPECT_EQ(describe(first), "{a=u:1}");
    EXPECT_EQ(describe(second), "{b=u:2}");
    EXPECT_EQ(describe(third), "[u:3]");
    std::string rest;
    // After the third document nothing is left, so extracting a word fails and the stream tests
    // false.
    EXPECT_FALSE(in >> rest);
}

// With a chunk size of 3, "1111111111" spans four refills. Deciding the number's kind needs the
// byte after the last digit, and whatever the reader looked at but did not use must be put back,
// through ChunkedBuffer's seek, so that "tail" is still read next.
TEST(ReaderStream, LookAheadAcrossChunksGivesBackUnusedBytes)
{
    // the number's kind is decided bytes beyond the buffer's end; those bytes must not be lost
    jsontest::ChunkedBuffer buffer("[1111111111,2]tail", 3);
    std::istream in(&buffer);
    JSONValue v;
    in >> v;
    EXPECT_EQ(describe(v), "[u:1111111111,u:2]");
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "tail");
}

// A file of tens of kilobytes makes the reader refill across many file buffer loads and across
// long strings.
TEST(ReaderStream, ReadsFromAFile)
{
    const std::string path = testing::TempDir() + "json_reader_file.json";
    std::string expected;
    {
        std::ofstream out(path, std::ios::binary);
        out << R"({"verify_file":")";
        for (int i = 0; i < 2000; ++i)
        {
            // The C++ text "\\n" writes a backslash and an n, which is the JSON escape; the
            // expected string gets a real newline there.
            out << "Data/file" << i << ".dat\\n0123456789abcdef\\n";
            expected += "Data/file" + std::to_string(i) + ".dat\n0123456789abcdef\n";
        }
        out << R"(","count":2000,"ratio":-1.5})";
    }
    std::ifstream in(path, std::ios::binary);
    JSONValue v;
    in >> v;
    // count is read as u:2000 and ratio as a double, so these checks also exercise as<int> on an
    // unsigned value.
    EXPECT_EQ(v["count"].as<int>(), 2000);
    EXPECT_EQ(v["ratio"].as<double>(), -1.5);
    EXPECT_EQ(v["verify_file"].as<std::string>(), expected);
}

// Reading into a value that already holds a kind reads that kind. Here a string whose text lacks
// an opening quote ends up empty, so the old content "old" is gone.
TEST(ReaderHeld, ExistingKindIsReadInPlace)
{
    JSONValue text(std::string("old"));
    std::istringstream noQuote("abc");
    noQuote >> text;
    EXPECT_EQ(describe(text), "s:"); // a string must start with its quote

    JSONValue number(UInt64(9));
    std::istringstream word("abc");
    word >> number;
    EXPECT_EQ(describe(number), "u:9"); // a failed extraction leaves the number alone

    JSONValue object(JSONValue::Object{});
    std::istringstream array("[1]");
    // An object cannot be read from array text, so a kind mismatch in a container throws rather
    // than replacing the value.
    EXPECT_THROW(array >> object, JSONBadFormat);

    JSONValue flag(false);
    std::istringstream truth("True");
    // Words are matched in any case, so "True" turns false into true.
    truth >> flag;
    EXPECT_TRUE(flag.as<bool>());
}

// Containers read in place add to what they hold. The array gains 2 and "x" after its 1, and the
// object keeps b=1 while it adds a and c.
TEST(ReaderHeld, ContainersReadInPlaceKeepWhatTheyHold)
{
    JSONValue list(JSONValue::Array{JSONValue(UInt64(1))});
    std::istringstream more("[2,\"x\"]");
    more >> list;
    EXPECT_EQ(describe(list), "[u:1,u:2,s:x]");

    JSONValue object;
    object.set("b", UInt64(1));
    std::istringstream members(R"({"c":3,"b":2,"a":1})");
    members >> object;
    EXPECT_EQ(describe(object), "{a=u:1,b=u:1,c=u:3}"); // a key it has keeps its value
}

// Only keys the value already has (a, b and z) are updated, and their kind may change: b becomes a
// string and z becomes null. The unknown keys c and d, including c's nested object, are skipped.
TEST(ReaderHeld, ReadExistingUpdatesKnownMembersOnly)
{
    JSONValue settings;
    settings.set("a", UInt64(1));
    settings.set("b", UInt64(2));
    settings.set("z", UInt64(3));
    std::istringstream in(R"({"a":5,"c":{"x":[1,2]},"b":"x","d":7,"z":null})");
    settings.readExisting(in);
    EXPECT_EQ(describe(settings), "{a=u:5,b=s:x,z=null}");
}

// On an array or a null value, readExisting reads the text just as `>>` would.
TEST(ReaderHeld, ReadExistingOnOtherKindsReads)
{
    JSONValue list(JSONValue::Array{});
    std::istringstream in("[1,2]");
    list.readExisting(in);
    EXPECT_EQ(describe(list), "[u:1,u:2]");
    JSONValue null;
    std::istringstream object(R"({"a":1})");
    null.readExisting(object);
    EXPECT_EQ(describe(null), "{a=u:1}");
}

} // namespace
