/*
 * Checks the nVorn URL classes against table rows. The rows cover parsing full URLs and path-only
 * targets into scheme, host, port, user, password, path, decoded query pairs and fragment,
 * printing the parts back out, percent encoding and decoding, default ports, and copying and
 * assignment. Each full or path-form parse is also compared group by group with a std::regex
 * grammar, so the hand-written matchers must report exactly what the regex engine reports for
 * every row's text. Each parameterised row starts with a name string for its testsupport::Row
 * base, and testsupport::RowName() labels the case with it.
 */
#include "net/http/UniformResourceId.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using nVorn::UniformResourceId;
using nVorn::UniformResourceLocator;
using nVorn::URLEncodedForm;

namespace
{

using Pairs = std::vector<URLEncodedForm::Pair>;

// The grammars the URL classes implement, run by std::regex: the hand-written
// matcher must report the same groups for every text.
const std::regex& FullGrammar()
{
    // Group 1 is the scheme with its colon, 2 the slashes, 3 the user part with its "@", 4 the
    // host, 5 the port with its colon, 6 the path and everything after it. "[A-z]" spans ASCII 'A'
    // to 'z', so it also takes "[\]^_`" but not "{" or digits. ECMAScript "." stops at line feeds
    // and carriage returns, while "[^/]" does not, which is why a line feed is accepted in the
    // user part but refused after the host.
    static const std::regex grammar("^([A-z]+\\:)?(//)?([^/]+@)?([A-z0-9\\-\\.]+)(\\:[0-9]+)?(/.*)?$",
                                    std::regex::ECMAScript);
    return grammar;
}

const std::regex& PathGrammar()
{
    // Group 1 is the path, which must start with "/" and runs to the first "?" or "#". Group 2 is
    // the query with its "?", and group 3 is the fragment with its "#", whose "." again refuses
    // line breaks.
    static const std::regex grammar("^(/[^\\?#]*)(\\?[^#]*)?(#.*)?$", std::regex::ECMAScript);
    return grammar;
}

// The ASSERTs return only from this helper, and gtest records the failure against the calling
// test. When std::regex finds no match, only the matched flag is compared and the contents of
// `groups` are ignored.
void ExpectSameGroups(const std::string& text, const std::regex& grammar, bool matched,
                      const UniformResourceId::Groups& groups)
{
    std::smatch match;
    const bool expected = std::regex_match(text, match, grammar);
    ASSERT_EQ(matched, expected);
    if (!expected)
        return;
    // std::smatch counts group 0, the whole text, so the full grammar gives 7 entries and the path
    // grammar 4; `groups` must use the same numbering.
    ASSERT_EQ(groups.size(), match.size());
    for (std::size_t i = 0; i < match.size(); ++i)
    {
        // An optional group that did not take part must be an empty optional, not an empty string.
        // "//h" has no scheme group at all, which differs from a scheme that matched empty.
        ASSERT_EQ(groups[i].has_value(), match[i].matched) << "group " << i;
        if (match[i].matched)
        {
            EXPECT_EQ(*groups[i], match[i].str()) << "group " << i;
        }
    }
}

// ---------------------------------------------------------------- full URLs

struct FullCase : testsupport::Row
{
    std::string text;
    std::string scheme;
    std::string host;
    // The port expected after parsing, with a scheme's default filled in when the text gives none
    // or gives one that reduces to zero.
    std::uint16_t port;
    std::string path;
    // The query as decoded key/value pairs in text order, so "c%20d" is expected as "c d".
    Pairs query;
    std::string fragment;
    std::string user;
    std::string password;
};

class FullURLTest : public testing::TestWithParam<FullCase>
{
};

TEST_P(FullURLTest, ParsesIntoTheFields)
{
    const FullCase& row = GetParam();
    // The string constructor tries the full form first and falls back to the path form. Text of
    // neither form leaves every field empty, as the brace, digit-in-scheme and empty-text rows
    // expect.
    const UniformResourceLocator url(row.text);
    EXPECT_EQ(url.GetScheme(), row.scheme);
    EXPECT_EQ(url.GetHost(), row.host);
    EXPECT_EQ(url.GetPort(), row.port);
    EXPECT_EQ(url.GetPath(), row.path);
    EXPECT_EQ(url.GetQuery().Pairs(), row.query);
    EXPECT_EQ(url.GetFragment(), row.fragment);
    EXPECT_EQ(url.GetUser(), row.user);
    EXPECT_EQ(url.GetPassword(), row.password);
}

TEST_P(FullURLTest, MatchesBothGrammarsAsStdRegexDoes)
{
    const std::string& text = GetParam().text;
    UniformResourceId::Groups groups;
    // The same Groups object is passed to both matchers, so the path-form check also shows that
    // MatchPathForm replaces whatever the full-form run left in it.
    bool matched = UniformResourceId::MatchFullForm(text, groups);
    ExpectSameGroups(text, FullGrammar(), matched, groups);
    matched = UniformResourceId::MatchPathForm(text, groups);
    ExpectSameGroups(text, PathGrammar(), matched, groups);
}

// A port is expected to reduce modulo 65536 rather than overflow. For example, 4294975376 -
// 4294967296 = 8080 and 65537 gives 1. 65536 gives 0, which then takes the scheme default, as an
// explicit ":0" does. For these thirty digits the row expects 2770.
const std::string kHugePort = "123456789012345678901234567890";

// One row per URL reads better than packed arguments.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Texts, FullURLTest,
    testing::Values(
        FullCase{"https_gets_port_443",
                 "https://h/sessions", "https", "h", 443, "/sessions", {}, "", "", ""},
        FullCase{"upper_case_scheme_gets_no_default_port",
                 "HTTPS://h/x", "HTTPS", "h", 0, "/x", {}, "", "", ""},
        FullCase{"scheme_and_default_ports",
                 "ftps://h", "ftps", "h", 990, "", {}, "", "", ""},
        FullCase{"without_slashes_the_host_is_read_as_scheme",
                 "h:8080", "h", "8080", 0, "", {}, "", "", ""},
        FullCase{"slashes_without_scheme",
                 "//h:8080", "", "h", 8080, "", {}, "", "", ""},
        FullCase{"user_password_query_and_fragment",
                 "http://user:p%40ss@h/a?b=c%20d#f", "http", "h", 80, "/a",
                 {{"b", "c d"}}, "f", "user", "p@ss"},
        FullCase{"user_and_password_decode_plus_and_escapes",
                 "http://a+b:c%3Ad@h", "http", "h", 80, "", {}, "", "a b", "c:d"},
        FullCase{"user_without_password",
                 "ftp://anon@h/f", "ftp", "h", 21, "/f", {}, "", "anon", ""},
        FullCase{"colon_with_nothing_after_gives_empty_password",
                 "ftp://anon:@h", "ftp", "h", 21, "", {}, "", "anon", ""},
        FullCase{"password_without_user",
                 "http://:pw@h", "http", "h", 80, "", {}, "", "", "pw"},
        FullCase{"last_at_sign_before_the_path_ends_the_user",
                 "http://a@b@h/x", "http", "h", 80, "/x", {}, "", "a@b", ""},
        FullCase{"at_sign_in_the_path_is_not_a_user",
                 "http://h/a@b", "http", "h", 80, "/a@b", {}, "", "", ""},
        FullCase{"user_and_password_without_scheme_read_as_scheme_and_user",
                 "u:p@h", "u", "h", 0, "", {}, "", "p", ""},
        FullCase{"empty_user_after_scheme_backtracks_out_of_the_scheme",
                 "a:@h", "", "h", 0, "", {}, "", "a", ""},
        FullCase{"bare_host",
                 "example.com", "", "example.com", 0, "", {}, "", "", ""},
        FullCase{"explicit_port_wins",
                 "https://h:8443/", "https", "h", 8443, "/", {}, "", "", ""},
        FullCase{"port_zero_takes_the_default",
                 "http://h:0/x", "http", "h", 80, "/x", {}, "", "", ""},
        FullCase{"port_65536_wraps_to_zero_then_the_default",
                 "http://h:65536", "http", "h", 80, "", {}, "", "", ""},
        FullCase{"port_65537_wraps_to_one",
                 "//h:65537", "", "h", 1, "", {}, "", "", ""},
        FullCase{"port_past_32_bits_reduces_modulo_65536",
                 "//h:4294975376", "", "h", 8080, "", {}, "", "", ""},
        FullCase{"port_of_thirty_digits_does_not_overflow",
                 "//h:" + kHugePort, "", "h", 2770, "", {}, "", "", ""},
        FullCase{"a_to_z_range_takes_brackets_backslash_caret_underscore_backquote",
                 "s[\\]^_`://h[\\]^_`.x/p", "s[\\]^_`", "h[\\]^_`.x", 0, "/p", {}, "", "", ""},
        FullCase{"brace_is_outside_the_range_and_matches_neither_form",
                 "http://h{x}/p", "", "", 0, "", {}, "", "", ""},
        FullCase{"digit_in_the_scheme_matches_neither_form",
                 "h2://x", "", "", 0, "", {}, "", "", ""},
        FullCase{"colon_without_port_digits_matches_neither_form",
                 "http://h:/x", "", "", 0, "", {}, "", "", ""},
        FullCase{"line_feed_after_the_host_matches_neither_form",
                 "http://h/a\nb", "", "", 0, "", {}, "", "", ""},
        FullCase{"line_feed_in_the_user_part_is_accepted",
                 "http://a\nb@h", "http", "h", 80, "", {}, "", "a\nb", ""},
        FullCase{"path_only_falls_back_to_the_path_form",
                 "/only/a/path", "", "", 0, "/only/a/path", {}, "", "", ""},
        FullCase{"relative_target_with_query",
                 "/sessions?x=1", "", "", 0, "/sessions", {{"x", "1"}}, "", "", ""},
        FullCase{"line_feed_in_a_path_only_text_is_kept",
                 "/a\nb", "", "", 0, "/a\nb", {}, "", "", ""},
        FullCase{"query_pairs_and_fragment_with_hash",
                 "http://h/p?a=1&b=x+y#f#g", "http", "h", 80, "/p",
                 (Pairs{{"a", "1"}, {"b", "x y"}}), "f#g", "", ""},
        FullCase{"empty_text_matches_nothing",
                 "", "", "", 0, "", {}, "", "", ""}),
    testsupport::RowName());
// clang-format on

// ---------------------------------------------------------------- path form

struct PathCase : testsupport::Row
{
    std::string text;
    bool parsed;
    std::string path;
    Pairs query;
    std::string fragment;
};

class PathFormTest : public testing::TestWithParam<PathCase>
{
};

TEST_P(PathFormTest, ParsesOrLeavesTheObjectAlone)
{
    const PathCase& row = GetParam();
    // Starts from an object whose fields are all set, so a refused text can be seen to leave every
    // old value in place.
    UniformResourceId id("http", "h", 80, "/old", "k=v", "frag");
    // ParsePath returns whether the text matched the path grammar. Everything below depends on
    // that flag matching the row.
    ASSERT_EQ(id.ParsePath(row.text), row.parsed);
    EXPECT_EQ(id.GetScheme(), "http") << "the path form never touches scheme, host or port";
    EXPECT_EQ(id.GetHost(), "h");
    EXPECT_EQ(id.GetPort(), 80);
    // On success the path, query and fragment are all replaced, so "/" alone must clear the old
    // "k=v" query and "frag" fragment.
    if (row.parsed)
    {
        EXPECT_EQ(id.GetPath(), row.path);
        EXPECT_EQ(id.GetQuery().Pairs(), row.query);
        EXPECT_EQ(id.GetFragment(), row.fragment);
    }
    else
    {
        EXPECT_EQ(id.GetPath(), "/old");
        EXPECT_EQ(id.GetQuery().Pairs(), (Pairs{{"k", "v"}}));
        EXPECT_EQ(id.GetFragment(), "frag");
    }
    UniformResourceId::Groups groups;
    const bool matched = UniformResourceId::MatchPathForm(row.text, groups);
    ExpectSameGroups(row.text, PathGrammar(), matched, groups);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PathFormTest,
    testing::Values(
        PathCase{"path_query_and_fragment", "/p?a=1&b=2#frag", true, "/p", {{"a", "1"}, {"b", "2"}}, "frag"},
        PathCase{"root_alone_empties_query_and_fragment", "/", true, "/", {}, ""},
        PathCase{"empty_fragment", "/p#", true, "/p", {}, ""},
        PathCase{"empty_query", "/p?", true, "/p", {}, ""},
        PathCase{"question_mark_after_the_hash_is_fragment", "/a?b#c?d", true, "/a", {{"b", ""}}, "c?d"},
        PathCase{"second_hash_stays_in_the_fragment", "/a#b#c", true, "/a", {}, "b#c"},
        PathCase{"double_question_mark_is_skipped_by_the_form", "/p??a=1", true, "/p", {{"a", "1"}}, ""},
        PathCase{"line_feed_in_the_query_is_accepted", "/a?x=\n1", true, "/a", {{"x", "\n1"}}, ""},
        PathCase{"path_stays_encoded", "/a%20b", true, "/a%20b", {}, ""},
        PathCase{"carriage_return_in_the_fragment_is_refused", "/a?x=1#f\r", false, "", {}, ""},
        PathCase{"text_without_leading_slash_is_refused", "p?a=1", false, "", {}, ""},
        PathCase{"full_url_is_refused", "http://h/p", false, "", {}, ""},
        PathCase{"empty_text_is_refused", "", false, "", {}, ""}),
    testsupport::RowName());

TEST(UniformResourceIdTest, ConstructionFromPathTextKeepsTheRestEmpty)
{
    // Only the path form is read here, so the query's "%41" is decoded to "A" and scheme and port
    // stay empty and zero.
    const UniformResourceId id("/a/b?x=%41");
    EXPECT_EQ(id.GetPath(), "/a/b");
    EXPECT_EQ(id.GetQuery().Value("x"), "A");
    EXPECT_EQ(id.GetScheme(), "");
    EXPECT_EQ(id.GetPort(), 0);

    // A full URL matches neither the path form nor anything else this constructor reads, so every
    // field stays empty.
    const UniformResourceId refused("http://h/a");
    EXPECT_EQ(refused.GetPath(), "") << "a path-form object does not read full URLs";
    EXPECT_EQ(refused.GetHost(), "");
}

TEST(UniformResourceIdTest, ConstructionFromPartsParsesTheQueryAndKeepsThePort)
{
    // The query text may carry its leading "?". It is parsed into pairs, and "%2B" decodes to "+".
    const UniformResourceLocator url("https", "h", 0, "/p", "?a=1&b=%2B", "f");
    EXPECT_EQ(url.GetPort(), 0) << "the default port is only filled in by parsing";
    EXPECT_EQ(url.GetQuery().Pairs(), (Pairs{{"a", "1"}, {"b", "+"}}));
    EXPECT_EQ(url.GetUser(), "");
    // A zero port is left out of the text. The "+" in the value is printed as a lower-case "%2b"
    // because it is encoded with the component set.
    EXPECT_EQ(url.ToString(), "https://h/p?a=1&b=%2b#f");
}

// The client parses every redirect location into the same URL object.
TEST(UniformResourceIdTest, ParsingAgainReplacesWhatTheEarlierTextSet)
{
    UniformResourceLocator url("http://user:pw@h:81/a?x=1#f");
    // A path-form location replaces path, query and fragment but keeps scheme, host, port, user
    // and password.
    url.Parse("/b?y=2");
    EXPECT_EQ(url.GetPath(), "/b");
    EXPECT_EQ(url.GetQuery().Pairs(), (Pairs{{"y", "2"}})) << "the old query must not be carried along";
    EXPECT_EQ(url.GetFragment(), "");
    EXPECT_EQ(url.GetHost(), "h") << "a path-only location keeps the host it is relative to";
    EXPECT_EQ(url.GetPort(), 81);

    // A full URL replaces every field, including clearing the user and password that the earlier
    // text set. The port becomes 443 from the scheme.
    url.Parse("https://other/c");
    EXPECT_EQ(url.GetHost(), "other");
    EXPECT_EQ(url.GetPort(), 443);
    EXPECT_EQ(url.GetUser(), "");
    EXPECT_EQ(url.GetPassword(), "");
    EXPECT_TRUE(url.GetQuery().Empty());
    EXPECT_EQ(url.GetPathAndQuery(), "/c");

    url.Parse("not a url");
    // The port appears as ":443" because parsing stored the default, and ToString writes any
    // non-zero port.
    EXPECT_EQ(url.ToString(), "https://other:443/c") << "text of neither form changes nothing";
}

// A location header can be as long as the response head allows, and a URL
// can come from anywhere: std::regex recursed once per byte and overflowed the
// stack at about 26000 bytes.
TEST(UniformResourceIdTest, VeryLongTextParsesWithoutExhaustingTheStack)
{
    // Two million bytes per part are far past the depth at which recursion would run out of stack.
    // This checks path, query value and fragment each keep their full length.
    const std::string segment(2'000'000, 'a');
    const UniformResourceLocator url("https://h/" + segment + "?q=" + segment + "#" + segment);
    EXPECT_EQ(url.GetHost(), "h");
    // One more than the segment length, for the leading "/".
    EXPECT_EQ(url.GetPath().size(), segment.size() + 1);
    EXPECT_EQ(url.GetQuery().Value("q").size(), segment.size());
    EXPECT_EQ(url.GetFragment().size(), segment.size());

    std::string keys;
    // 200,000 "a&" parts make a query with that many pairs. A trailing "&" adds no extra pair.
    for (int i = 0; i < 200'000; ++i)
        keys += "a&";
    const UniformResourceLocator bare("https://h/?" + keys);
    EXPECT_EQ(bare.GetQuery().Pairs().size(), 200'000u) << "parts without \"=\" are keys with empty values";

    // With no scheme, every "@" but the last falls into the user part, so the user is 1,999,999
    // "@" and the host is "h".
    const UniformResourceLocator users(std::string(2'000'000, '@') + "h");
    EXPECT_EQ(users.GetUser(), std::string(1'999'999, '@'));
    EXPECT_EQ(users.GetHost(), "h");
}

// ---------------------------------------------------------------- printing

struct PrintCase : testsupport::Row
{
    // The parts go through the six-part constructor. User and password are set afterwards by the
    // test body.
    UniformResourceId id;
    std::string user;
    std::string password;
    std::string authority;
    std::string pathAndQuery;
    std::string full;
};

class PrintTest : public testing::TestWithParam<PrintCase>
{
};

TEST_P(PrintTest, WritesAuthorityPathAndQueryAndFullText)
{
    // The row's object is copied so that SetUser and SetPassword do not change the shared
    // parameter. In the rows, an empty scheme gives no "//" prefix, a zero port is left out, and a
    // non-zero port is written even when it is the scheme's default. A path is escaped with the
    // path set but keeps valid "%xx" escapes, while a stray "%" becomes "%25". A query is printed
    // from its pairs with the component set.
    UniformResourceId id = GetParam().id;
    id.SetUser(GetParam().user);
    id.SetPassword(GetParam().password);
    EXPECT_EQ(id.GetAuthority(), GetParam().authority);
    EXPECT_EQ(id.GetPathAndQuery(), GetParam().pathAndQuery);
    EXPECT_EQ(id.ToString(), GetParam().full);
}

// One row per URL reads better than packed arguments.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Parts, PrintTest,
    testing::Values(
        PrintCase{"space_in_path_and_ampersand_in_value",
                  {"", "h", 0, "/a b", "x=1%262", ""}, "", "", "h", "/a%20b?x=1%262", "h/a%20b?x=1%262"},
        PrintCase{"user_without_password",
                  {"", "h", 0, "", "", ""}, "a", "", "a@h", "", "a@h"},
        PrintCase{"password_without_user",
                  {"", "h", 0, "", "", ""}, "", "pw", ":pw@h", "", ":pw@h"},
        PrintCase{"user_and_password_use_the_component_set",
                  {"https", "h", 8443, "/", "", ""}, "a@b", "p:w/",
                  "a%40b:p%3aw%2f@h:8443", "/", "https://a%40b:p%3aw%2f@h:8443/"},
        PrintCase{"query_and_fragment",
                  {"https", "h", 443, "/x", "q=1", "a b#"}, "", "",
                  "h:443", "/x?q=1", "https://h:443/x?q=1#a%20b%23"},
        PrintCase{"query_without_path",
                  {"http", "h", 80, "", "a=1", ""}, "", "", "h:80", "?a=1", "http://h:80?a=1"},
        PrintCase{"control_and_high_bytes_in_path",
                  {"", "h", 0, "/\n\xC3", "", ""}, "", "", "h", "/%0a%c3", "h/%0a%c3"},
        PrintCase{"path_set_keeps_reserved_bytes",
                  {"", "h", 0, "/;,/?:@&=+$~'", "", ""}, "", "", "h", "/;,/?:@&=+$~'", "h/;,/?:@&=+$~'"},
        // The path holds text as it was written; escaping its escapes again
        // would send a redirect for "/a%20b" to "/a%2520b".
        PrintCase{"escapes_already_in_path_and_fragment_are_kept",
                  {"", "h", 0, "/a%20b%zz%4", "", "%2F%"}, "", "",
                  "h", "/a%20b%25zz%254", "h/a%20b%25zz%254#%2F%25"},
        PrintCase{"empty",
                  {}, "", "", "", "", ""}),
    testsupport::RowName());
// clang-format on

TEST(UniformResourceIdTest, HostAndPortAlwaysWritesThePort)
{
    // Unlike GetAuthority and ToString, this writes the port even when it is zero. Parsing fills
    // in 443 for https.
    EXPECT_EQ(UniformResourceId("", "h", 0, "", "", "").GetHostAndPort(), "h:0");
    EXPECT_EQ(UniformResourceLocator("https://example.org/x").GetHostAndPort(), "example.org:443");
}

struct SegmentCase : testsupport::Row
{
    std::string path;
    std::string segment;
};

class LastPathSegmentTest : public testing::TestWithParam<SegmentCase>
{
};

TEST_P(LastPathSegmentTest, IsTheTextAfterTheLastSlash)
{
    UniformResourceId id;
    // Only the path is set. The segment is what follows the last "/", and a path with no "/"
    // yields "".
    id.SetPath(GetParam().path);
    EXPECT_EQ(id.GetLastPathSegment(), GetParam().segment);
}

INSTANTIATE_TEST_SUITE_P(Paths, LastPathSegmentTest,
                         testing::Values(SegmentCase{"file_in_folder", "/a/b.zip", "b.zip"},
                                         SegmentCase{"trailing_slash", "/a/", ""},
                                         SegmentCase{"no_slash", "file", ""}, SegmentCase{"empty", "", ""}),
                         testsupport::RowName());

struct PortCase : testsupport::Row
{
    std::string scheme;
    std::uint16_t port;
};

class DefaultPortTest : public testing::TestWithParam<PortCase>
{
};

TEST_P(DefaultPortTest, ComparesTheSchemeExactly)
{
    // The scheme is compared byte for byte: case and trailing blanks count, and unknown or empty
    // schemes give 0.
    EXPECT_EQ(UniformResourceId::DefaultPort(GetParam().scheme), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Schemes, DefaultPortTest,
                         testing::Values(PortCase{"http", "http", 80}, PortCase{"https", "https", 443},
                                         PortCase{"ftp", "ftp", 21}, PortCase{"ftps", "ftps", 990},
                                         PortCase{"upper_case", "HTTP", 0},
                                         PortCase{"trailing_blank", "http ", 0},
                                         PortCase{"unknown", "gopher", 0}, PortCase{"empty", "", 0}),
                         testsupport::RowName());

// ---------------------------------------------------------------- percent coding

struct EncodeCase : testsupport::Row
{
    std::string text;
    std::string path;
    std::string component;
};

class EncodeTest : public testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeTest, EscapesWhatTheSetDoesNotKeep)
{
    // Both encoders escape even "%", so existing escapes are escaped again. The path set
    // additionally keeps ";,/?:@&=+$", and every escape uses lower-case hex.
    EXPECT_EQ(UniformResourceId::EncodePath(GetParam().text), GetParam().path);
    EXPECT_EQ(UniformResourceId::EncodeComponent(GetParam().text), GetParam().component);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeTest,
    testing::Values(EncodeCase{"letters_digits_and_marks_are_kept", "azAZ09_-.~!*()'", "azAZ09_-.~!*()'",
                               "azAZ09_-.~!*()'"},
                    EncodeCase{"reserved_bytes_are_kept_in_paths_only", ";,/?:@&=+$", ";,/?:@&=+$",
                               "%3b%2c%2f%3f%3a%40%26%3d%2b%24"},
                    EncodeCase{"space_percent_and_hash", " %#", "%20%25%23", "%20%25%23"},
                    EncodeCase{"control_nul_and_high_bytes_in_lower_case_hex", std::string("\n\0\xC3\xFF", 4),
                               "%0a%00%c3%ff", "%0a%00%c3%ff"},
                    EncodeCase{"escapes_are_escaped_again", "%41", "%2541", "%2541"},
                    EncodeCase{"empty", "", "", ""}),
    testsupport::RowName());

TEST(PercentCodingTest, EveryByteOutsideTheSetsBecomesAnEscape)
{
    // The bytes the component encoder must keep. The path set below adds the reserved bytes, and
    // every other byte must become an escape.
    const std::string component = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~!*()'";
    const std::string path = component + ";,/?:@&=+$";
    for (int byte = 0; byte < 256; ++byte)
    {
        const std::string text(1, static_cast<char>(byte));
        char escape[4];
        // "%%%02x" writes a literal "%" and two lower-case hex digits. For byte 0 the text is a
        // single NUL byte, which neither set contains, so "%00" is expected.
        std::snprintf(escape, sizeof escape, "%%%02x", byte);
        // std::string::find on a one-byte text checks whether the set contains that byte.
        EXPECT_EQ(UniformResourceId::EncodeComponent(text),
                  component.find(text) != std::string::npos ? text : escape)
            << "byte " << byte;
        EXPECT_EQ(UniformResourceId::EncodePath(text), path.find(text) != std::string::npos ? text : escape)
            << "byte " << byte;
    }
}

TEST(PercentCodingTest, ComponentEncodingDecodesBackToEveryByte)
{
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    // "+" and "%" are the bytes Decode treats specially. Appending these texts shows the component
    // encoder escapes them ("%2b", "%25"), so decoding gives back "+" rather than a space and a
    // literal "%" rather than an escape.
    bytes += "+% %zz";
    EXPECT_EQ(UniformResourceId::Decode(UniformResourceId::EncodeComponent(bytes)), bytes);
}

struct DecodeCase : testsupport::Row
{
    std::string text;
    std::string decoded;
};

class DecodeTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeTest, GivesTheBytesTheHexReadingYields)
{
    EXPECT_EQ(UniformResourceId::Decode(GetParam().text), GetParam().decoded);
}

using namespace std::string_literals;

// The rows show that Decode always consumes the two bytes after "%" and reads them as a signed hex
// number. A leading blank or sign is allowed, reading stops at the first non-hex byte or NUL, and
// no digits give a NUL byte. Examples: "%4z" gives 0x04, "%-1" gives -1, stored as 0xFF, and
// "%0x41" reads "0x" as zero and copies "41". "%%41" reads "%4" as zero and copies "1". Only "+"
// among the other bytes changes, becoming a space.
INSTANTIATE_TEST_SUITE_P(Texts, DecodeTest,
                         testing::Values(DecodeCase{"plus_becomes_space", "a+b", "a b"},
                                         DecodeCase{"upper_and_lower_case_hex", "%41%4a%4A%c3", "AJJ\xC3"},
                                         DecodeCase{"escaped_plus_stays_plus", "%2B", "+"},
                                         DecodeCase{"escaped_nul", "%00x", "\0x"s},
                                         DecodeCase{"no_hex_digits_give_nul_and_are_skipped", "%zzA", "\0A"s},
                                         DecodeCase{"lone_percent_at_the_end_gives_nul", "a%", "a\0"s},
                                         DecodeCase{"one_digit_at_the_end", "%4", "\x04"},
                                         DecodeCase{"digit_then_non_hex_reads_the_digit", "%4zA",
                                                    "\x04"
                                                    "A"},
                                         DecodeCase{"leading_blank_is_skipped_by_the_hex_reading", "% 5",
                                                    "\x05"},
                                         DecodeCase{"minus_sign_negates", "%-1", "\xFF"},
                                         DecodeCase{"plus_sign_is_read_as_sign", "%+f", "\x0F"},
                                         DecodeCase{"hex_prefix_without_digits_reads_zero", "%0x41",
                                                    "\0"
                                                    "41"s},
                                         DecodeCase{"percent_after_percent", "%%41",
                                                    "\0"
                                                    "1"s},
                                         DecodeCase{"embedded_nul_ends_the_hex_reading",
                                                    "%4\0"
                                                    "7"s,
                                                    "\x04"
                                                    "7"},
                                         DecodeCase{"other_bytes_are_copied", "a/b?c#\xC3", "a/b?c#\xC3"},
                                         DecodeCase{"empty", "", ""}),
                         testsupport::RowName());

// ---------------------------------------------------------------- copies

class URLCopyTest : public testing::Test
{
protected:
    // A URL with every part set, including user, password, a non-default port and two query pairs,
    // so any field a copy shares would show up.
    URLCopyTest() : m_original("https://u:p@h:8443/a?x=1&y=2#f") {}

    void ExpectOriginalUntouched() const
    {
        EXPECT_EQ(m_original.ToString(), "https://u:p@h:8443/a?x=1&y=2#f");
    }

    UniformResourceLocator m_original;
};

TEST_F(URLCopyTest, CopyTakesEveryFieldAndThenGoesItsOwnWay)
{
    UniformResourceLocator copy(m_original);
    EXPECT_EQ(copy.ToString(), m_original.ToString());
    EXPECT_EQ(copy.GetQuery().ToString(), "x=1&y=2");
    // The copied query form reports type "application".
    EXPECT_EQ(copy.GetQuery().GetType(), "application");

    // Changing the copy's query, path and user must leave the original's text unchanged.
    copy.GetQuery().Add("z", "3");
    copy.SetPath("/b");
    copy.SetUser("other");
    ExpectOriginalUntouched();
}

TEST_F(URLCopyTest, AssignmentReplacesTheQueryPairsInsteadOfAddingToThem)
{
    UniformResourceLocator target("http://h/old?a=1&b=2&c=3#g");
    // The target already holds three query pairs. After assignment only the source's two may
    // remain.
    target = m_original;
    EXPECT_EQ(target.GetQuery().Pairs(), (Pairs{{"x", "1"}, {"y", "2"}}));
    EXPECT_EQ(target.ToString(), m_original.ToString());

    target.GetQuery().Remove("x");
    ExpectOriginalUntouched();

    // Assigning a default-constructed URL must empty every field, query pairs included.
    UniformResourceLocator empty;
    target = empty;
    EXPECT_EQ(target.ToString(), "");
    EXPECT_TRUE(target.GetQuery().Empty());
}

TEST_F(URLCopyTest, AssignmentToItselfKeepsEverything)
{
    UniformResourceLocator& self = m_original;
    // Assigning through a reference to itself must not clear the fields before reading them.
    m_original = self;
    ExpectOriginalUntouched();
}

// The lock is recursive for its owner: a thread that already holds the
// destination form's lock can still assign the URL.
TEST_F(URLCopyTest, AssignmentUnderTheCallersOwnQueryLockDoesNotDeadlock)
{
    UniformResourceLocator target;
    // The test thread holds the target query's lock for the whole assignment.
    tVorn::MutexLock held(target.GetQuery().GetLock());
    // This completes only if assignment can take the destination form's lock while the same thread
    // already holds it.
    target = m_original;
    EXPECT_EQ(target.GetQuery().Value("y"), "2");
}

} // namespace
