/*
 * Checks JSONValue itself, without the reader where possible. A table runs as<T>() for each kind
 * and target type, and another table checks each exception's fixed message. Further tests cover
 * which constructors choose which kind, how null and get() fail, how long the text from as<const
 * char*> lives, strings around the inline length limit, object members and deep copies, and array
 * indexing with different integer types. Results are compared as strings made by render() or
 * describe().
 */
#include "JSONValue.h"
#include "json_test_support.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

using namespace ZTKUtility;
using jsontest::describe;

namespace
{

// Turns a converted result into comparable text. char types are shown as numbers, so 65 rather
// than 'A'. Floats use %.9g, which shows that float(0.1) is 0.100000001. Strings are quoted, so an
// empty result is still visible. Containers go back through describe().
template <class T> std::string render(const T& r)
{
    if constexpr (std::is_same_v<T, bool>)
        return r ? "true" : "false";
    else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>)
        return std::to_string(static_cast<int>(r));
    else if constexpr (std::is_floating_point_v<T>)
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(r));
        return buffer;
    }
    else if constexpr (std::is_integral_v<T>)
        return std::to_string(r);
    else if constexpr (std::is_same_v<T, const char*>)
        return std::string("'") + r + "'";
    else if constexpr (std::is_same_v<T, std::string>)
        return "'" + r + "'";
    else
        return describe(JSONValue(r));
}

// The result of as<T>() as text, or the exception it raised.
template <class T> std::string convert(const JSONValue& v)
{
    // Besides JSONBadCast, this catches the std::invalid_argument and std::out_of_range raised
    // when a string is parsed as a number, and keeps their what() texts, so rows can expect them
    // exactly.
    try
    {
        return render(v.as<T>());
    }
    catch (const JSONBadCast&)
    {
        return "BadCast";
    }
    catch (const std::invalid_argument& e)
    {
        return std::string("invalid_argument: ") + e.what();
    }
    catch (const std::out_of_range& e)
    {
        return std::string("out_of_range: ") + e.what();
    }
}

// conversion points to one instantiation of convert, which lets a single table cover every target
// type.
struct ConversionCase : testsupport::Row
{
    JSONValue source;
    std::string (*conversion)(const JSONValue&);
    const char* expected;
};

// These build containers holding one element; the rows that use them are written out as
// ConversionCase directly instead of through ROW.
JSONValue arrayOf(JSONValue element)
{
    return JSONValue(JSONValue::Array{std::move(element)});
}
JSONValue objectOf(const char* key, JSONValue value)
{
    JSONValue v;
    // set on a null value turns it into an object, as JSONValueSet below shows.
    v.set(key, value);
    return v;
}

// NaN converts to bool as true and to int as 0, per the table rows.
const double nan = std::numeric_limits<double>::quiet_NaN();
const UInt64 uint64Max = std::numeric_limits<UInt64>::max();

class Conversion : public testing::TestWithParam<ConversionCase>
{
};

TEST_P(Conversion, GivesTheTableResult)
{
    EXPECT_EQ(GetParam().conversion(GetParam().source), GetParam().expected);
}

// Wraps source in JSONValue, so the constructor picks its kind, and picks convert<T> for the
// target type.
#define ROW(name, source, T, expected)                                                                       \
    ConversionCase                                                                                           \
    {                                                                                                        \
        name, JSONValue(source), &convert<T>, expected                                                       \
    }

// Worked rows: 321.0 and UInt64(321) both give 65 as char, keeping the low 8 bits (321−256). 70000
// gives 4464 as short (70000−65536), from a double and from a string alike. -1.5 as unsigned char
// gives 255. UInt64(4294967297) as int gives 1, the low 32 bits of 2^32+1, yet the double 1e10
// saturates to 2147483647. 4294967301.0 as unsigned int gives 5. The string "-1" wraps to
// 4294967295. Numbers become text with six decimals, but a bool does not convert to text or char,
// though it does to int.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    testing::Values(
        // bool
        ROW("DoubleNonZeroToBool", 2.5, bool, "true"), ROW("DoubleZeroToBool", 0.0, bool, "false"),
        ROW("DoubleNaNToBool", nan, bool, "true"), ROW("SignedToBool", Int64(-3), bool, "true"),
        ROW("UnsignedZeroToBool", UInt64(0), bool, "false"), ROW("BoolToBool", false, bool, "false"),
        ROW("EmptyStringToBool", std::string(), bool, "false"), ROW("StringToBool", "x", bool, "true"),
        ROW("EmptyArrayToBool", JSONValue::Array(), bool, "false"),
        ConversionCase{"ArrayToBool", arrayOf(1.0), &convert<bool>, "true"},
        ROW("EmptyObjectToBool", JSONValue::Object(), bool, "false"),
        ConversionCase{"ObjectToBool", objectOf("a", 1.0), &convert<bool>, "true"},
        // char and unsigned char: low 8 bits
        ROW("DoubleToChar", 65.9, char, "65"), ROW("DoubleToCharLowBits", 321.0, char, "65"),
        ROW("NegativeDoubleToUChar", -1.5, unsigned char, "255"), ROW("SignedToChar", Int64(-3), char, "-3"),
        ROW("UnsignedToUChar", UInt64(321), unsigned char, "65"), ROW("BoolToChar", true, char, "BadCast"),
        ROW("StringToChar", "65", char, "BadCast"), ROW("StringToUChar", "65", unsigned char, "BadCast"),
        ROW("ArrayToChar", JSONValue::Array(), char, "BadCast"),
        // short, int, long
        ROW("DoubleToShortNarrowed", 70000.0, short, "4464"), ROW("DoubleToIntTruncated", -2.7, int, "-2"),
        ROW("HugeDoubleToIntSaturates", 1e10, int, "2147483647"), ROW("NaNToInt", nan, int, "0"),
        ROW("SignedToShort", Int64(-3), short, "-3"),
        ROW("UnsignedToIntLowBits", UInt64(4294967297ull), int, "1"), ROW("BoolToInt", true, int, "1"),
        ROW("StringToInt", "42", int, "42"), ROW("StringWithTailToInt", " 42abc", int, "42"),
        ROW("BadStringToInt", "abc", int, "invalid_argument: invalid stoi argument"),
        ROW("BadStringToShort", "abc", short, "invalid_argument: invalid stoi argument"),
        ROW("LongStringToInt", "99999999999", int, "out_of_range: stoi argument out of range"),
        ROW("StringToShortNarrowed", "70000", short, "4464"),
        ROW("ArrayToInt", JSONValue::Array(), int, "BadCast"),
        ROW("ObjectToShort", JSONValue::Object(), short, "BadCast"),
        ROW("DoubleToLong", 1e10, long, "10000000000"), ROW("StringToLong", "-12", long, "-12"),
        ROW("BadStringToLong", "abc", long, "invalid_argument: invalid stol argument"),
        // unsigned short, unsigned int, unsigned long
        ROW("StringToUShortNarrowed", "70000", unsigned short, "4464"),
        ROW("BadStringToUShort", "abc", unsigned short, "invalid_argument: invalid stoul argument"),
        ROW("DoubleToUIntLow32Bits", 4294967301.0, unsigned int, "5"),
        ROW("NegativeDoubleToUInt", -1.0, unsigned int, "4294967295"),
        ROW("SignedToUInt", Int64(-1), unsigned int, "4294967295"),
        ROW("BoolToUInt", true, unsigned int, "1"),
        ROW("StringToUInt", "4000000000", unsigned int, "4000000000"),
        ROW("NegativeStringToUIntWraps", "-1", unsigned int, "4294967295"),
        ROW("StringBeyond32BitsToUInt", "4294967296", unsigned int,
            "out_of_range: stoul argument out of range"),
        ROW("BadStringToULong", "abc", unsigned long, "invalid_argument: invalid stoul argument"),
        ROW("StringToULong", "12345678901", unsigned long, "12345678901"),
        ROW("UnsignedToULong", uint64Max, unsigned long, "18446744073709551615"),
        ROW("ArrayToULong", JSONValue::Array(), unsigned long, "BadCast"),
        // 64-bit
        ROW("DoubleToInt64Truncated", -2.7, long long, "-2"),
        ROW("UnsignedToInt64SameBits", uint64Max, long long, "-1"), ROW("BoolToInt64", true, long long, "1"),
        ROW("StringToInt64", "-9000000000", long long, "-9000000000"),
        ROW("BadStringToInt64", "abc", long long, "invalid_argument: invalid stoll argument"),
        ROW("LongStringToInt64", "99999999999999999999", long long,
            "out_of_range: stoll argument out of range"),
        ROW("ObjectToInt64", JSONValue::Object(), long long, "BadCast"),
        ROW("BigDoubleToUInt64", 1e19, unsigned long long, "10000000000000000000"),
        ROW("SignedToUInt64SameBits", Int64(-1), unsigned long long, "18446744073709551615"),
        ROW("StringToUInt64", "18446744073709551615", unsigned long long, "18446744073709551615"),
        ROW("BadStringToUInt64", "abc", unsigned long long, "invalid_argument: invalid stoull argument"),
        ROW("BoolToUInt64", false, unsigned long long, "0"),
        // the library's own 64-bit names once reached std::stol and std::stoul and their texts
        ROW("BadStringToNamedInt64", "abc", Int64, "invalid_argument: invalid stoll argument"),
        ROW("BadStringToNamedUInt64", "abc", UInt64, "invalid_argument: invalid stoull argument"),
        // floating point
        ROW("DoubleToFloatRounded", 0.1, float, "0.100000001"), ROW("SignedToFloat", Int64(-3), float, "-3"),
        ROW("BoolToFloat", true, float, "1"), ROW("StringToFloat", "1.5", float, "1.5"),
        ROW("BadStringToFloat", "abc", float, "invalid_argument: invalid stof argument"),
        ROW("HugeStringToFloat", "1e50", float, "out_of_range: stof argument out of range"),
        ROW("UnsignedToDouble", uint64Max, double, "1.84467441e+19"), ROW("BoolToDouble", false, double, "0"),
        ROW("StringToDouble", "2.25", double, "2.25"),
        ROW("BadStringToDouble", "abc", double, "invalid_argument: invalid stod argument"),
        ROW("HugeStringToDouble", "1e999", double, "out_of_range: stod argument out of range"),
        ROW("BadStringToLongDouble", "abc", long double, "invalid_argument: invalid stod argument"),
        ROW("DoubleToLongDouble", 2.5, long double, "2.5"),
        ROW("ArrayToDouble", JSONValue::Array(), double, "BadCast"),
        // text
        ROW("DoubleToStringSixDecimals", 2.5, std::string, "'2.500000'"),
        ROW("SignedToString", Int64(-3), std::string, "'-3'"),
        ROW("UnsignedToString", uint64Max, std::string, "'18446744073709551615'"),
        ROW("BoolToString", true, std::string, "BadCast"), ROW("StringToString", "abc", std::string, "'abc'"),
        ROW("ArrayToString", JSONValue::Array(), std::string, "BadCast"),
        ROW("ObjectToString", JSONValue::Object(), std::string, "BadCast"),
        ROW("DoubleToCString", -0.5, const char*, "'-0.500000'"),
        ROW("SignedToCString", Int64(-3), const char*, "'-3'"),
        ROW("UnsignedToCString", UInt64(7), const char*, "'7'"),
        ROW("StringToCString", "abc", const char*, "'abc'"),
        ROW("BoolToCString", true, const char*, "BadCast"),
        ROW("ArrayToCString", JSONValue::Array(), const char*, "BadCast"),
        // containers
        ConversionCase{"ArrayToArray", arrayOf(true), &convert<JSONValue::Array>, "[true]"},
        ConversionCase{"ObjectToObject", objectOf("k", "v"), &convert<JSONValue::Object>, "{k=s:v}"},
        ROW("DoubleToArray", 1.0, JSONValue::Array, "BadCast"),
        ROW("StringToArray", "[]", JSONValue::Array, "BadCast"),
        ROW("ObjectToArray", JSONValue::Object(), JSONValue::Array, "BadCast"),
        ROW("ArrayToObject", JSONValue::Array(), JSONValue::Object, "BadCast"),
        ROW("BoolToObject", true, JSONValue::Object, "BadCast")),
    testsupport::RowName());

#undef ROW

// raise must throw; text is the what() string expected from whatever it throws.
struct ExceptionCase : testsupport::Row
{
    std::function<void()> raise;
    const char* text;
};

class ExceptionText : public testing::TestWithParam<ExceptionCase>
{
};

// The catch takes the JSONException base, so every row also checks that its class derives from it.
// An exception of another type escapes and fails the test, while no throw at all hits FAIL.
TEST_P(ExceptionText, IsFixedAndAJSONException)
{
    try
    {
        GetParam().raise();
        FAIL() << "nothing thrown";
    }
    catch (const JSONException& e)
    {
        EXPECT_STREQ(e.what(), GetParam().text);
        // A copy must carry the same text, so the message survives copy construction.
        const JSONException copy(e);
        EXPECT_STREQ(copy.what(), GetParam().text);
    }
}

// Besides the classes thrown directly, the last four rows show which class the library's own
// operations throw: a missing key gives NotFound, a key on an array gives BadType, an int
// constructor gives BadType, and a bool as char gives BadCast.
INSTANTIATE_TEST_SUITE_P(
    Classes, ExceptionText,
    testing::Values(ExceptionCase{"BadCast", [] { throw JSONBadCast(); },
                                  "[JSON] failed to cast, invalid types"},
                    ExceptionCase{"BadFormat", [] { throw JSONBadFormat(); },
                                  "[JSON] failed to read file, not valid json"},
                    ExceptionCase{"BadStream", [] { throw JSONBadStream(); },
                                  "[JSON] failed to perform io operation, bad stream"},
                    ExceptionCase{"BadType", [] { throw JSONBadType(); },
                                  "[JSON] failed to perform operation, unsupported type"},
                    ExceptionCase{"NotFound", [] { throw JSONNotFound(); }, "[JSON] value does not exist"},
                    ExceptionCase{"Plain", [] { throw JSONException("custom"); }, "custom"},
                    ExceptionCase{"MissingKey", [] { (void)JSONValue(JSONValue::Object())["missing"]; },
                                  "[JSON] value does not exist"},
                    ExceptionCase{"KeyOnArray", [] { (void)JSONValue(JSONValue::Array())["k"]; },
                                  "[JSON] failed to perform operation, unsupported type"},
                    ExceptionCase{"UnsupportedConstructor", [] { JSONValue v(42); },
                                  "[JSON] failed to perform operation, unsupported type"},
                    ExceptionCase{"BoolAsChar", [] { JSONValue(true).as<char>(); },
                                  "[JSON] failed to cast, invalid types"}),
    testsupport::RowName());

// is<T> tests the exact held type, so a double is not is<float>. long long and unsigned long long
// land in Int64 and UInt64, and a string literal and a const char* both become std::string.
TEST(JSONValueKinds, ConstructorsChooseTheSevenKinds)
{
    EXPECT_TRUE(JSONValue(1.5).is<double>());
    EXPECT_TRUE(JSONValue(Int64(-1)).is<Int64>());
    EXPECT_TRUE(JSONValue(-1LL).is<Int64>());
    EXPECT_TRUE(JSONValue(UInt64(1)).is<UInt64>());
    EXPECT_TRUE(JSONValue(1ULL).is<UInt64>());
    EXPECT_TRUE(JSONValue(true).is<bool>());
    EXPECT_TRUE(JSONValue("text").is<std::string>());
    const char* pointer = "text";
    EXPECT_TRUE(JSONValue(pointer).is<std::string>());
    EXPECT_TRUE(JSONValue(JSONValue::Array()).is<JSONValue::Array>());
    EXPECT_TRUE(JSONValue(JSONValue::Object()).is<JSONValue::Object>());
    EXPECT_FALSE(JSONValue(1.5).is<float>());
    EXPECT_TRUE(JSONValue().isNull());
    EXPECT_TRUE(JSONValue().type() == typeid(void));
    EXPECT_TRUE(JSONValue(JSONValue::Array()).type() == typeid(JSONValue::Array));
}

// These types are refused at run time with JSONBadType rather than at compile time, so such code
// still builds.
TEST(JSONValueKinds, UnsupportedTypesThrowBadType)
{
    EXPECT_THROW(JSONValue(1.5f), JSONBadType);
    EXPECT_THROW(JSONValue(short(1)), JSONBadType);
    EXPECT_THROW(JSONValue('c'), JSONBadType);
}

// On null, as() throws and get() returns false without touching its output, while size, operator[]
// and contains each throw JSONBadType.
TEST(JSONValueNull, ConversionsFailSafely)
{
    const JSONValue null;
    EXPECT_THROW(null.as<int>(), JSONBadCast);
    EXPECT_THROW(null.as<std::string>(), JSONBadCast);
    int out = 7;
    EXPECT_FALSE(null.get(out));
    EXPECT_EQ(out, 7);
    EXPECT_THROW(null.size(), JSONBadType);
    EXPECT_THROW(null["k"], JSONBadType);
    EXPECT_THROW(null.contains("k"), JSONBadType);
}

// get() returns false on a failed parse ("abc" as int) and on a bad cast (bool as string), leaving
// the output unchanged. When it succeeds it writes the result, even parsing a string into unsigned
// short.
TEST(JSONValueGet, SwallowsFailuresAndKeepsOut)
{
    int number = 7;
    EXPECT_FALSE(JSONValue("abc").get(number));
    EXPECT_EQ(number, 7);
    std::string text = "old";
    EXPECT_FALSE(JSONValue(true).get(text));
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(JSONValue("42").get(number));
    EXPECT_EQ(number, 42);
    unsigned long build = 0;
    EXPECT_TRUE(JSONValue(UInt64(1234)).get(build));
    EXPECT_EQ(build, 1234u);
    unsigned short port = 0;
    EXPECT_TRUE(JSONValue("8080").get(port));
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(JSONValue(Int64(-3)).get(text));
    EXPECT_EQ(text, "-3");
}

// The text of 2.5 must still read "2.500000" after another value has produced its own text, so
// each value keeps its own text rather than sharing one buffer.
TEST(JSONValueCString, NumberTextOutlivesTheCall)
{
    const JSONValue value(2.5);
    const char* text = value.as<const char*>();
    const std::string other = JSONValue(UInt64(99)).as<std::string>(); // another value's text
    EXPECT_STREQ(text, "2.500000");
    EXPECT_EQ(other, "99");
}

// Asking a number for its text must not change its kind, whether copied or re-read. After "42" is
// read in, the text is "42", not the old "7", and a moved value still converts.
TEST(JSONValueCString, NumberWithItsTextStaysANumber)
{
    JSONValue value(UInt64(7));
    const char* text = value.as<const char*>();
    const JSONValue copy = value;
    EXPECT_EQ(describe(copy), "u:7");
    EXPECT_STREQ(text, "7");
    std::istringstream in("42");
    in >> value;
    EXPECT_EQ(describe(value), "u:42");
    EXPECT_STREQ(value.as<const char*>(), "42");
    JSONValue moved = std::move(value);
    EXPECT_EQ(moved.as<int>(), 42);
}

// Short strings live inside the value and longer ones on the heap; both must behave alike.
class StringLength : public testing::TestWithParam<std::size_t>
{
};

// Every third byte, at i%3==1, is a zero, so embedded NULs are tested; length 4, for example,
// gives 'a', '\0', 'c', 'd'. The checks cover the NUL after the last byte from as<const char*>,
// bool meaning non-empty, copy and move, and a write-then-read round trip.
TEST_P(StringLength, KeepsEveryByte)
{
    std::string text;
    for (std::size_t i = 0; i < GetParam(); ++i)
        text += static_cast<char>(i % 3 == 1 ? '\0' : 'a' + i % 26);
    const JSONValue value(text);
    EXPECT_TRUE(value.is<std::string>());
    EXPECT_EQ(value.as<std::string>(), text);
    EXPECT_EQ(std::string(value.as<const char*>(), text.size()), text);
    EXPECT_EQ(value.as<const char*>()[text.size()], '\0');
    EXPECT_EQ(value.as<bool>(), !text.empty());
    JSONValue copy = value;
    JSONValue moved = std::move(copy);
    EXPECT_EQ(moved.as<std::string>(), text);
    std::ostringstream out;
    out << value;
    JSONValue back;
    std::istringstream in(out.str());
    in >> back;
    EXPECT_EQ(describe(back), describe(value));
}

// The lengths cluster at 12–16 to fall on both sides of the inline limit, with 0, 1 and 100 as far
// cases.
INSTANTIATE_TEST_SUITE_P(AroundTheInlineLimit, StringLength, testing::Values(0, 1, 12, 13, 14, 15, 16, 100));

class ObjectValue : public testing::Test
{
protected:
    // Three members: a string, an unsigned number and a nested object, giving each test in the
    // fixture an object of size 3.
    void SetUp() override
    {
        value.set("name", "velorin");
        value.set("build", UInt64(512));
        JSONValue inner;
        inner.set("deep", true);
        value.set("inner", inner);
    }
    JSONValue value;
};

// Lookups never insert. A missing key throws NotFound, contains is false, the size stays 3, and
// get(key, out) leaves out unchanged when the key is absent.
TEST_F(ObjectValue, LookupFindsMembersAndNeverInserts)
{
    EXPECT_EQ(value["name"].as<std::string>(), "velorin");
    EXPECT_EQ(value[std::string("build")].as<int>(), 512);
    EXPECT_THROW(value["missing"], JSONNotFound);
    EXPECT_FALSE(value.contains("missing"));
    EXPECT_EQ(value.size(), 3u);
    JSONValue out("untouched");
    EXPECT_FALSE(value.get("missing", out));
    EXPECT_EQ(out.as<std::string>(), "untouched");
    EXPECT_TRUE(value.get("inner", out));
    EXPECT_EQ(describe(out), "{deep=true}");
}

// Setting an existing key replaces its value, including its kind, and adds no member.
TEST_F(ObjectValue, SetReplacesAnExistingMember)
{
    value.set("build", "new");
    EXPECT_EQ(describe(value["build"]), "s:new");
    EXPECT_EQ(value.size(), 3u);
}

// The argument is a reference into the very object being changed, so set must take the new value
// before it drops the old member.
TEST_F(ObjectValue, SetFromItsOwnMemberIsSafe)
{
    // erasing the old member first used to destroy the value being set
    value.set("inner", value["inner"]);
    EXPECT_EQ(describe(value["inner"]), "{deep=true}");
}

// The source is a member of the target itself, so it must survive while the target's old content
// is released.
TEST_F(ObjectValue, AssignFromOwnMemberIsSafe)
{
    // releasing the old holder first used to destroy the source
    value = value["inner"];
    EXPECT_EQ(describe(value), "{deep=true}");
}

// Changes to a copy or to an assigned value must not reach the original, and as<Object>() hands
// back a separate map. Self-assignment keeps all 3 members, and assigning a default value returns
// to null.
TEST_F(ObjectValue, CopiesAreDeep)
{
    JSONValue copy = value;
    copy.set("name", "changed");
    JSONValue assigned;
    assigned = value;
    assigned.set("build", false);
    EXPECT_EQ(value["name"].as<std::string>(), "velorin");
    EXPECT_EQ(value["build"].as<int>(), 512);
    JSONValue::Object members = value.as<JSONValue::Object>();
    members.erase("name");
    EXPECT_TRUE(value.contains("name"));
    const JSONValue& self = value;
    value = self;
    EXPECT_EQ(value.size(), 3u);
    value = JSONValue();
    EXPECT_TRUE(value.isNull());
}

// Because 41 is prime and 7 is coprime to it, i*7%41 gives 40 distinct numbers for i from 40 down
// to 1. Odd i gets a long key and even i a short one: i=2 gives "k14", which is then replaced.
// Inserting in this scrambled order must still match the sorted std::map, and a copy taken
// afterwards must be independent.
TEST(JSONValueSet, ManyMembersStayOrderedAndFindable)
{
    JSONValue v;
    std::map<std::string, JSONValue> expected;
    for (int i = 40; i > 0; --i)
    {
        const std::string key = (i % 2 ? "a long key, number " : "k") + std::to_string(i * 7 % 41);
        v.set(key, UInt64(i));
        expected[key] = JSONValue(UInt64(i));
    }
    v.set("k14", "replaced");
    expected["k14"] = JSONValue("replaced");
    EXPECT_EQ(v.size(), expected.size());
    EXPECT_EQ(describe(v), describe(JSONValue(expected)));
    for (const auto& member : expected)
        EXPECT_EQ(describe(v[member.first]), describe(member.second)) << member.first;
    const JSONValue copy = v;
    v.set("k14", false);
    EXPECT_EQ(describe(copy["k14"]), "s:replaced");
}

// Only a null value may become an object through set; a double or an array already holding a kind
// throws JSONBadType.
TEST(JSONValueSet, NullBecomesObjectOtherKindsRefuse)
{
    JSONValue v;
    v.set("k", 1.0);
    EXPECT_EQ(describe(v), "{k=d:1}");
    JSONValue number(1.0);
    EXPECT_THROW(number.set("k", 1.0), JSONBadType);
    EXPECT_THROW(JSONValue(JSONValue::Array()).set("k", 1.0), JSONBadType);
}

// The non-const operator[] returns an element that can be assigned. Indices 2 and -1 are both out
// of range and throw NotFound, an integer index on an object throws BadType, and size on an object
// counts its members.
TEST(JSONValueArray, IndexAndSize)
{
    JSONValue v(JSONValue::Array{JSONValue(1.0), JSONValue("x")});
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].as<int>(), 1);
    v[std::size_t(1)] = JSONValue(true);
    EXPECT_EQ(describe(v), "[d:1,true]");
    EXPECT_THROW(v[2], JSONNotFound);
    EXPECT_THROW(v[-1], JSONNotFound);
    EXPECT_THROW((void)JSONValue(JSONValue::Object())[0], JSONBadType);
    EXPECT_THROW(JSONValue(1.0).size(), JSONBadType);
    EXPECT_EQ(JSONValue(JSONValue::Object()).size(), 0u);
}

// unsigned, long and Int64 indices must all compile and pick an index overload, with negative and
// past-the-end indices still throwing NotFound.
TEST(JSONValueArray, IndexesWithAnyIntegerType)
{
    // an unsigned or 64-bit index used to be ambiguous between the index overloads
    const JSONValue v(JSONValue::Array{JSONValue(1.0), JSONValue("x")});
    unsigned first = 0;
    long second = 1;
    Int64 past = 2;
    EXPECT_EQ(v[first].as<int>(), 1);
    EXPECT_EQ(v[second].as<std::string>(), "x");
    EXPECT_THROW(v[past], JSONNotFound);
    EXPECT_THROW(v[Int64(-1)], JSONNotFound);
}

} // namespace
