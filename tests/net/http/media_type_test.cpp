/*
 * Uses table-driven and fixture tests to check InternetMediaType: how it splits "type/subtype"
 * text, its default, Set and Clear behaviour, that copies are independent and hold their own lock,
 * and which media type ForFileName returns. The same approach then checks URLEncodedForm. Parsing
 * turns text into ordered key/value pairs and decodes only the values. Value, Add, Parse, Remove
 * and Clear act on those pairs, and WriteBody and ToString encode values while writing keys as
 * stored. A final round trip shows that written text parses back to the same pairs.
 */
#include "net/http/InternetMediaType.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using nVorn::InternetMediaType;
using nVorn::URLEncodedForm;

namespace
{

using Pairs = std::vector<URLEncodedForm::Pair>;

// ---------------------------------------------------------------- media types

struct MediaTextCase : testsupport::Row
{
    // The raw text given to the constructor. type and subtype are what the getters must return,
    // and both stay empty when the text is expected not to parse.
    std::string text;
    std::string type;
    std::string subtype;
};

class MediaTypeTextTest : public testing::TestWithParam<MediaTextCase>
{
};

TEST_P(MediaTypeTextTest, SplitsAtTheSlashAndDropsParameters)
{
    // Parsing happens in the constructor, and every row expects the parameters to be dropped. For
    // example, "text/html; charset=utf-8" gives type "text", subtype "html" and no parameters.
    const InternetMediaType media(GetParam().text);
    EXPECT_EQ(media.GetType(), GetParam().type);
    EXPECT_EQ(media.GetSubtype(), GetParam().subtype);
    EXPECT_TRUE(media.GetParameters().empty());
}

// Rows are name, text, type and subtype. The split happens at the first slash, and the subtype
// ends at the first semicolon, so "a/b/c" gives "a" and "b/c". Blanks are kept. Text with no
// slash, or nothing after it, leaves both parts empty, while "a/;x" still parses with an empty
// subtype.
INSTANTIATE_TEST_SUITE_P(
    Texts, MediaTypeTextTest,
    testing::Values(MediaTextCase{"parameters_are_ignored", "text/html; charset=utf-8", "text", "html"},
                    MediaTextCase{"plain_pair", "application/json", "application", "json"},
                    MediaTextCase{"vendor_type_with_version", "application/vnd.x.v2+json;q=1", "application",
                                  "vnd.x.v2+json"},
                    MediaTextCase{"later_slashes_stay_in_the_subtype", "a/b/c", "a", "b/c"},
                    MediaTextCase{"blanks_are_kept", " text / html ;", " text ", " html "},
                    MediaTextCase{"empty_type_before_the_slash", "/x", "", "x"},
                    MediaTextCase{"parameter_right_after_the_slash_leaves_subtype_empty", "a/;x", "a", ""},
                    MediaTextCase{"no_slash_fails", "text", "", ""},
                    MediaTextCase{"nothing_after_the_slash_fails", "text/", "", ""},
                    MediaTextCase{"empty_fails", "", "", ""}),
    testsupport::RowName());

// A default object prints "text/plain". Set replaces type and subtype and starts with no
// parameters. Clear empties both parts, so ToString leaves only the slash.
TEST(InternetMediaTypeTest, DefaultsSetClearAndText)
{
    InternetMediaType media;
    EXPECT_EQ(media.ToString(), "text/plain");

    InternetMediaType withParameters("text", "html", {{"charset", "utf-8"}});
    EXPECT_EQ(withParameters.GetParameters().at("charset"), "utf-8");
    withParameters.Set("image", "png");
    EXPECT_EQ(withParameters.ToString(), "image/png");
    EXPECT_TRUE(withParameters.GetParameters().empty()) << "Set starts a new type without old parameters";

    withParameters.Clear();
    EXPECT_EQ(withParameters.ToString(), "/");
}

// Copy construction and assignment both carry type, subtype and parameters, but each object gets a
// lock at its own address. Calling Set on either copy leaves the original's text and its single
// parameter unchanged.
TEST(InternetMediaTypeTest, CopiesAreDeepAndIndependent)
{
    const InternetMediaType original("text", "html", {{"charset", "utf-8"}});
    InternetMediaType copy(original);
    InternetMediaType assigned;
    assigned = original;
    for (InternetMediaType* other : {&copy, &assigned})
    {
        EXPECT_EQ(other->ToString(), "text/html");
        EXPECT_EQ(other->GetParameters(), original.GetParameters());
        EXPECT_NE(&other->GetLock(), &original.GetLock());
        other->Set("a", "b");
    }
    EXPECT_EQ(original.ToString(), "text/html");
    EXPECT_EQ(original.GetParameters().size(), 1u);
}

// The plain media type has no body, so both calls return false and nothing reaches the output
// stream.
TEST(InternetMediaTypeTest, PlainMediaTypeHasNoBody)
{
    InternetMediaType media;
    std::ostringstream out;
    std::istringstream in("body");
    EXPECT_FALSE(media.WriteBody(out));
    EXPECT_FALSE(media.ReadBody(in));
    EXPECT_EQ(out.str(), "");
}

struct FileNameCase : testsupport::Row
{
    std::string fileName;
    std::string mediaType;
};

class MediaTypeForFileNameTest : public testing::TestWithParam<FileNameCase>
{
};

// The lookup uses the text after the last dot and compares it case-sensitively. Any extension it
// does not know gives an empty string.
TEST_P(MediaTypeForFileNameTest, LooksUpTheLastExtension)
{
    EXPECT_EQ(InternetMediaType::ForFileName(GetParam().fileName), GetParam().mediaType);
}

// "archive.txt.gz" gives "" because only "gz" is looked up. "v1.2/readme" gives "" because the
// text after its last dot is "2/readme". ".json" still counts as the extension "json".
INSTANTIATE_TEST_SUITE_P(FileNames, MediaTypeForFileNameTest,
                         testing::Values(FileNameCase{"html", "index.html", "text/html"},
                                         FileNameCase{"htm", "index.htm", "text/html"},
                                         FileNameCase{"dds", "sky.dds", "application/octet-stream"},
                                         FileNameCase{"vlmod", "pack.vlmod", "application/octet-stream"},
                                         FileNameCase{"json", "a.json", "application/json"},
                                         FileNameCase{"js", "app.min.js", "application/javascript"},
                                         FileNameCase{"css", "style.css", "text/css"},
                                         FileNameCase{"xml", "feed.xml", "text/xml"},
                                         FileNameCase{"txt", "notes.txt", "text/plain"},
                                         FileNameCase{"only_the_last_extension_counts", "archive.txt.gz", ""},
                                         FileNameCase{"no_dot", "readme", ""},
                                         FileNameCase{"upper_case_extension", "a.TXT", ""},
                                         FileNameCase{"trailing_dot", "file.", ""},
                                         FileNameCase{"dot_in_a_folder_name", "v1.2/readme", ""},
                                         FileNameCase{"bare_extension", ".json", "application/json"},
                                         FileNameCase{"empty", "", ""}),
                         testsupport::RowName());

// ---------------------------------------------------------------- forms

struct FormParseCase : testsupport::Row
{
    std::string text;
    Pairs pairs;
};

class FormParseTest : public testing::TestWithParam<FormParseCase>
{
};

// Empty() must agree with the expected pair list, so text that yields no pairs also reads as an
// empty form.
TEST_P(FormParseTest, SplitsPairsAndDecodesOnlyValues)
{
    const URLEncodedForm form(GetParam().text);
    EXPECT_EQ(form.Pairs(), GetParam().pairs);
    EXPECT_EQ(form.Empty(), GetParam().pairs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FormParseTest,
    testing::Values(
        FormParseCase{"empty_parts_are_skipped", "?a=1&&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
        FormParseCase{"keys_stay_encoded_values_decode", "x%41=%41", {{"x%41", "A"}}},
        FormParseCase{"plus_and_escapes_in_values", "a=x+y%2By", {{"a", "x y+y"}}},
        FormParseCase{"value_runs_from_the_first_equals", "a=1=2", {{"a", "1=2"}}},
        FormParseCase{"empty_key", "=v", {{"", "v"}}},
        FormParseCase{"duplicates_keep_their_order", "a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        FormParseCase{"only_one_question_mark_is_skipped", "??a", {{"?a", ""}}},
        FormParseCase{"question_mark_later_is_part_of_the_key", "a=1&?b=2", {{"a", "1"}, {"?b", "2"}}},
        FormParseCase{"line_end_stays_in_the_value", "a=1\r\n", {{"a", "1\r\n"}}},
        FormParseCase{"ampersands_only", "&&", {}}, FormParseCase{"question_mark_only", "?", {}},
        FormParseCase{"empty", "", {}}),
    testsupport::RowName());

class FormTest : public testing::Test
{
protected:
    // Key "a" appears twice in this starting form, so the tests below see duplicates in order.
    FormTest() : m_form("a=1&b=2&a=3") {}

    URLEncodedForm m_form;
};

TEST_F(FormTest, IsTheFormMediaType)
{
    EXPECT_EQ(m_form.GetType(), "application");
    EXPECT_EQ(m_form.GetSubtype(), "x-www-form-urlencoded");
    EXPECT_EQ(m_form.InternetMediaType::ToString(), "application/x-www-form-urlencoded");
}

TEST_F(FormTest, ValueIsTheLastPairsValue)
{
    // Value returns the last matching pair, so "a" gives "3", not "1". Keys must match exactly,
    // and a missing key gives an empty string.
    EXPECT_EQ(m_form.Value("a"), "3");
    EXPECT_EQ(m_form.Value("b"), "2");
    EXPECT_EQ(m_form.Value("A"), "") << "keys compare exactly";
    EXPECT_EQ(m_form.Value("missing"), "");
}

// Add and Parse append after the existing pairs rather than replacing them. Parse skips the
// leading "?" just as the constructor does.
TEST_F(FormTest, AddAndParseAppend)
{
    m_form.Add("b", "4");
    m_form.Parse("?c=5");
    EXPECT_EQ(m_form.Pairs(), (Pairs{{"a", "1"}, {"b", "2"}, {"a", "3"}, {"b", "4"}, {"c", "5"}}));
    EXPECT_EQ(m_form.Value("b"), "4");
}

TEST_F(FormTest, RemoveTakesEveryPairWithTheKey)
{
    // Remove drops both "a" pairs. Removing a key that is not present changes nothing.
    m_form.Remove("a");
    EXPECT_EQ(m_form.Pairs(), (Pairs{{"b", "2"}}));
    m_form.Remove("missing");
    EXPECT_EQ(m_form.Pairs().size(), 1u);
}

TEST_F(FormTest, ClearEmptiesThePairsButKeepsTheType)
{
    m_form.Clear();
    EXPECT_TRUE(m_form.Empty());
    EXPECT_EQ(m_form.GetSubtype(), "x-www-form-urlencoded");
}

// ReadBody fails without touching the three parsed pairs.
TEST_F(FormTest, ReadingABodyIsNotSupported)
{
    std::istringstream in("x=1");
    EXPECT_FALSE(m_form.ReadBody(in));
    EXPECT_EQ(m_form.Pairs().size(), 3u);
}

// Assignment replaces all of "z=9", not just matching keys. Later changes to the copy and to the
// assigned form do not reach m_form.
TEST_F(FormTest, CopiesAreIndependent)
{
    URLEncodedForm copy(m_form);
    URLEncodedForm assigned("z=9");
    assigned = m_form;
    copy.Add("c", "1");
    assigned.Remove("a");
    EXPECT_EQ(m_form.ToString(), "a=1&b=2&a=3");
    EXPECT_EQ(copy.ToString(), "a=1&b=2&a=3&c=1");
    EXPECT_EQ(assigned.ToString(), "b=2");
}

struct FormWriteCase : testsupport::Row
{
    Pairs pairs;
    bool written;
    std::string body;
};

class FormWriteTest : public testing::TestWithParam<FormWriteCase>
{
};

// WriteBody and ToString must give the same text.
TEST_P(FormWriteTest, WritesKeysAsStoredAndEncodesValues)
{
    URLEncodedForm form;
    for (const auto& pair : GetParam().pairs)
        form.Add(pair.first, pair.second);
    std::ostringstream out;
    EXPECT_EQ(form.WriteBody(out), GetParam().written);
    EXPECT_EQ(out.str(), GetParam().body);
    EXPECT_EQ(form.ToString(), GetParam().body);
}

// Keys are written as stored, and values are percent-encoded with lowercase hex, a blank becoming
// %20 rather than "+". For example, "p@ss w+rd" becomes "p%40ss%20w%2brd". An empty form returns
// false and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, FormWriteTest,
    testing::Values(
        FormWriteCase{"blank_and_ampersand_in_values", {{"a", "x y"}, {"b", "1&2"}}, true, "a=x%20y&b=1%262"},
        FormWriteCase{
            "reserved_bytes_in_values_are_escaped", {{"v", "a=b+c/d?"}}, true, "v=a%3db%2bc%2fd%3f"},
        FormWriteCase{"keys_are_not_encoded", {{"k y%", "1"}}, true, "k y%=1"},
        FormWriteCase{"empty_key_and_value", {{"", ""}}, true, "="},
        FormWriteCase{"email_and_password",
                      {{"email", "a.b@c.de"}, {"password", "p@ss w+rd"}},
                      true,
                      "email=a.b%40c.de&password=p%40ss%20w%2brd"},
        FormWriteCase{"empty_form_fails_and_writes_nothing", {}, false, ""}),
    testsupport::RowName());

TEST(URLEncodedFormTest, WritingToAFailedStreamFails)
{
    URLEncodedForm form("a=1");
    std::ostringstream out;
    // With failbit already set, WriteBody reports failure and the buffer stays empty.
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(form.WriteBody(out));
    EXPECT_EQ(out.str(), "");
}

TEST(URLEncodedFormTest, WrittenTextParsesBackToTheSamePairs)
{
    URLEncodedForm form;
    form.Add("", "");
    // The 8-byte value includes a NUL byte, a 0xFF byte and the reserved characters. The value
    // encoding on write must invert the decoding on parse, and the empty key and empty values must
    // survive as "=" and "k=".
    form.Add("k", std::string("\0\xFF+%&=?#", 8));
    form.Add("k", "");
    const URLEncodedForm parsed(form.ToString());
    EXPECT_EQ(parsed.Pairs(), form.Pairs());
}

} // namespace
