#include "net/http/HTTPError.h"
#include "net/http/HTTPMessage.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

using namespace nVorn;

namespace
{

using Headers = std::vector<HTTPMessage::Header>;

// ---- error category ------------------------------------------------------

struct CodeRow
{
    int code;
    const char* message;
};

class HttpErrorCategoryTest : public ::testing::TestWithParam<CodeRow>
{
};

TEST_P(HttpErrorCategoryTest, MessageOfEachCode)
{
    const std::error_code code = HTTP::MakeError(GetParam().code);
    EXPECT_STREQ(code.category().name(), "HTTP");
    EXPECT_EQ(&code.category(), &HTTP::Category());
    EXPECT_EQ(code.message(), GetParam().message);
    EXPECT_EQ(static_cast<bool>(code), GetParam().code != 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, HttpErrorCategoryTest,
                         ::testing::Values(CodeRow{0, "Success"}, CodeRow{1, "Data Transfer Timed Out"},
                                           CodeRow{2, "Maximum Header Size Exceeded"},
                                           CodeRow{3, "Header Data Is Corrupt"},
                                           CodeRow{4, "Content Length Was Not Fully Transfered Over Socket"},
                                           CodeRow{5, "Unknown Error"}, CodeRow{6, "Redirect Refused"},
                                           CodeRow{7, "Unknown Error"}, CodeRow{-1, "Unknown Error"}),
                         [](const auto& info) { return "code_" + std::to_string(info.param.code + 1); });

TEST(HttpReceiveTimeoutTest, ThirtySecondsUntilChanged)
{
    EXPECT_EQ(HTTP::ReceiveTimeoutMs(), 30000u);
    HTTP::SetReceiveTimeoutMs(250);
    EXPECT_EQ(HTTP::ReceiveTimeoutMs(), 250u);
    HTTP::SetReceiveTimeoutMs(30000);
}

// ---- header store --------------------------------------------------------

struct StoreRow : testsupport::Row
{
    std::function<void(HTTPMessage&)> apply;
    Headers expected;
};

class HeaderStoreTest : public ::testing::TestWithParam<StoreRow>
{
};

TEST_P(HeaderStoreTest, PairsAfterTheOperations)
{
    HTTPRequest request;
    GetParam().apply(request);
    EXPECT_EQ(request.GetHeaders(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, HeaderStoreTest,
    ::testing::Values(StoreRow{"set_twice_with_other_case_keeps_one_lower_cased_pair",
                               [](HTTPMessage& m)
                               {
                                   m.SetHeader("Content-Type", "a");
                                   m.SetHeader("content-type", "b");
                               },
                               {{"content-type", "b"}}},
                      StoreRow{"set_moves_the_pair_to_the_end",
                               [](HTTPMessage& m)
                               {
                                   m.SetHeader("A", "1");
                                   m.SetHeader("B", "2");
                                   m.SetHeader("a", "3");
                               },
                               {{"b", "2"}, {"a", "3"}}},
                      StoreRow{"set_replaces_every_pair_of_the_name",
                               [](HTTPMessage& m)
                               {
                                   m.AddHeader("Set-Cookie", "x");
                                   m.AddHeader("Other", "o");
                                   m.AddHeader("set-cookie", "y");
                                   m.SetHeader("SET-COOKIE", "z");
                               },
                               {{"other", "o"}, {"set-cookie", "z"}}},
                      StoreRow{"set_list_appends_one_pair_per_value_in_order",
                               [](HTTPMessage& m)
                               {
                                   m.SetHeader("Accept", "old");
                                   m.SetHeader("X", "x");
                                   m.SetHeader("Accept", std::vector<std::string>{"a", "b"});
                               },
                               {{"x", "x"}, {"accept", "a"}, {"accept", "b"}}},
                      StoreRow{"set_empty_list_removes_the_name",
                               [](HTTPMessage& m)
                               {
                                   m.SetHeader("Accept", "old");
                                   m.SetHeader("accept", std::vector<std::string>{});
                               },
                               {}},
                      StoreRow{"remove_takes_every_pair_whatever_the_case",
                               [](HTTPMessage& m)
                               {
                                   m.AddHeader("Via", "1");
                                   m.AddHeader("Host", "h");
                                   m.AddHeader("VIA", "2");
                                   m.RemoveHeader("vIa");
                               },
                               {{"host", "h"}}},
                      StoreRow{"only_ascii_letters_are_lower_cased",
                               [](HTTPMessage& m) { m.SetHeader("X-\xC3\x84Z_1", "v"); },
                               {{"x-\xC3\x84z_1", "v"}}},
                      StoreRow{"content_length_is_set_as_decimal",
                               [](HTTPMessage& m)
                               {
                                   m.AddHeader("Content-Length", "1");
                                   m.SetContentLength(18446744073709551615ull);
                               },
                               {{"content-length", "18446744073709551615"}}},
                      StoreRow{"basic_authorization_is_one_lower_cased_header",
                               [](HTTPMessage& m)
                               {
                                   static_cast<HTTPRequest&>(m).SetBasicAuthorization("Aladdin",
                                                                                      "open sesame");
                                   static_cast<HTTPRequest&>(m).SetBasicAuthorization("Aladdin",
                                                                                      "open sesame");
                               },
                               {{"authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}}),
    testsupport::RowName());

TEST(HeaderStoreTest, ValueIsTheLastPairOfTheName)
{
    HTTPResponse response;
    response.AddHeader("Set-Cookie", "first");
    response.AddHeader("set-cookie", "last");
    EXPECT_EQ(response.GetHeader("SET-COOKIE"), "last");
    EXPECT_EQ(response.GetHeader("missing"), "");
}

struct LengthRow : testsupport::Row
{
    std::vector<const char*> values; // content-length pairs in order
    std::uint64_t expected;
};

class ContentLengthTest : public ::testing::TestWithParam<LengthRow>
{
};

TEST_P(ContentLengthTest, ValueOfTheLastPair)
{
    HTTPResponse response;
    for (const char* value : GetParam().values)
        response.AddHeader("Content-Length", value);
    EXPECT_EQ(response.GetContentLength(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentLengthTest,
    ::testing::Values(LengthRow{"absent", {}, 0}, LengthRow{"decimal", {"1234"}, 1234},
                      LengthRow{"last_pair_wins", {"5", "7"}, 7},
                      LengthRow{"largest_64_bit", {"18446744073709551615"}, 18446744073709551615ull},
                      LengthRow{"beyond_64_bits_is_unreadable", {"18446744073709551616"}, 0},
                      // a negative value must not wrap around to an enormous length
                      LengthRow{"negative_is_unreadable", {"-1"}, 0},
                      LengthRow{"trailing_garbage_is_unreadable", {"12abc"}, 0},
                      LengthRow{"words_are_unreadable", {"abc"}, 0}, LengthRow{"empty", {""}, 0}),
    testsupport::RowName());

// ---- write head ----------------------------------------------------------

TEST(WriteHeadTest, StartLineHeadersAndBlankLineWithTheirByteCount)
{
    HTTPRequest request;
    request.SetMethod(HTTPRequest::POST);
    request.SetTarget("sessions");
    request.SetHeader("Host", "example.org");
    request.SetHeader("X-Empty", "");
    std::ostringstream out;
    const std::size_t count = request.WriteHead(out);
    const std::string expected = "POST /sessions HTTP/1.1\r\nhost: example.org\r\nx-empty: \r\n\r\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(count, expected.size());
}

// ---- read head -----------------------------------------------------------

struct ReadRow : testsupport::Row
{
    const char* head;
    bool parses;
    int status;
    const char* reason;
    Headers headers;
};

class ReadHeadTest : public ::testing::TestWithParam<ReadRow>
{
};

TEST_P(ReadHeadTest, StartLineAndPairs)
{
    const auto& row = GetParam();
    HTTPResponse response;
    std::istringstream in(row.head);
    ASSERT_EQ(response.ReadHead(in), row.parses);
    if (!row.parses)
        return;
    EXPECT_EQ(response.GetStatus(), row.status);
    EXPECT_EQ(response.GetReason(), row.reason);
    EXPECT_EQ(response.GetHeaders(), row.headers);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ReadHeadTest,
    ::testing::Values(
        ReadRow{"names_lower_cased_values_trimmed",
                "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX:  y \r\n\r\n",
                true,
                200,
                "OK",
                {{"content-length", "5"}, {"x", "y"}}},
        ReadRow{
            "tabs_are_not_trimmed", "HTTP/1.1 200 OK\r\nX:\tv\t\r\n\r\n", true, 200, "OK", {{"x", "\tv\t"}}},
        ReadRow{"trailing_carriage_returns_and_spaces_all_go",
                "HTTP/1.1 200 OK\r\nX: v \r \r\r\n\r\n",
                true,
                200,
                "OK",
                {{"x", "v"}}},
        ReadRow{"name_is_trimmed_too",
                "HTTP/1.1 200 OK\r\n  Mixed-Case  : v\r\n\r\n",
                true,
                200,
                "OK",
                {{"mixed-case", "v"}}},
        ReadRow{"split_at_the_first_colon",
                "HTTP/1.1 302 Found\r\nLocation: http://h:8080/a\r\n\r\n",
                true,
                302,
                "Found",
                {{"location", "http://h:8080/a"}}},
        ReadRow{"lines_without_colon_are_skipped",
                "HTTP/1.1 200 OK\r\ngarbage\r\nA: 1\r\n\r\n",
                true,
                200,
                "OK",
                {{"a", "1"}}},
        ReadRow{"repeated_names_are_all_kept",
                "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nset-cookie: b\r\n\r\n",
                true,
                200,
                "OK",
                {{"set-cookie", "a"}, {"set-cookie", "b"}}},
        ReadRow{"stops_at_the_blank_line",
                "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n\r\n",
                true,
                200,
                "OK",
                {{"a", "1"}}},
        ReadRow{"a_bare_line_feed_ends_the_head_too",
                "HTTP/1.1 200 OK\nA: 1\n\nB: 2\n",
                true,
                200,
                "OK",
                {{"a", "1"}}},
        ReadRow{"start_line_is_trimmed", "  HTTP/1.1 404 Not Found  \r\n\r\n", true, 404, "Not Found", {}},
        ReadRow{"status_without_reason", "HTTP/1.1 204\r\n\r\n", true, 204, "", {}},
        ReadRow{"unknown_status_fails", "HTTP/1.1 418 I'm a teapot\r\nA: 1\r\n\r\n", false, 0, "", {}},
        ReadRow{"start_line_without_space_fails", "HTTP/1.1\r\n\r\n", false, 0, "", {}},
        ReadRow{"nothing_fails", "", false, 0, "", {}}),
    testsupport::RowName());

// ---- response start line -------------------------------------------------

struct StatusLineRow : testsupport::Row
{
    const char* line;
    bool parses;
    int status;
    const char* reason;
    const char* text; // start-line text after the parse
};

class ResponseStartLineTest : public ::testing::TestWithParam<StatusLineRow>
{
};

TEST_P(ResponseStartLineTest, ParseAndText)
{
    const auto& row = GetParam();
    HTTPResponse response;
    EXPECT_EQ(response.ParseStartLine(row.line), row.parses);
    EXPECT_EQ(response.GetStatus(), row.status);
    EXPECT_EQ(response.GetReason(), row.reason);
    EXPECT_EQ(response.GetStartLine(), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ResponseStartLineTest,
    ::testing::Values(
        StatusLineRow{"ok", "HTTP/1.1 200 OK", true, 200, "OK", "HTTP/1.1 200 OK"},
        StatusLineRow{"reason_with_spaces", "HTTP/1.0 404 Not Found Here", true, 404, "Not Found Here",
                      "HTTP/1.0 404 Not Found Here"},
        StatusLineRow{"own_reason_is_kept", "HTTP/1.1 302 Moved Temporarily", true, 302, "Moved Temporarily",
                      "HTTP/1.1 302 Moved Temporarily"},
        StatusLineRow{"no_reason_prints_the_standard_phrase", "HTTP/1.1 200", true, 200, "",
                      "HTTP/1.1 200 OK"},
        StatusLineRow{"lowest_known", "HTTP/1.1 100 Continue", true, 100, "Continue",
                      "HTTP/1.1 100 Continue"},
        StatusLineRow{"last_of_the_2xx_run", "HTTP/1.1 206 Partial Content", true, 206, "Partial Content",
                      "HTTP/1.1 206 Partial Content"},
        StatusLineRow{"307_is_known", "HTTP/1.1 307", true, 307, "", "HTTP/1.1 307 Temporary Redirect"},
        StatusLineRow{"417_is_known", "HTTP/1.1 417", true, 417, "", "HTTP/1.1 417 Expectation Failed"},
        StatusLineRow{"505_is_known", "HTTP/1.1 505", true, 505, "", "HTTP/1.1 505 Version Not Supported"},
        StatusLineRow{"102_is_not", "HTTP/1.1 102 Processing", false, 0, "Processing",
                      "HTTP/1.1 0 Processing"},
        StatusLineRow{"207_is_not", "HTTP/1.1 207 Multi-Status", false, 0, "Multi-Status",
                      "HTTP/1.1 0 Multi-Status"},
        StatusLineRow{"306_is_not", "HTTP/1.1 306 x", false, 0, "x", "HTTP/1.1 0 x"},
        StatusLineRow{"308_is_not", "HTTP/1.1 308 Permanent Redirect", false, 0, "Permanent Redirect",
                      "HTTP/1.1 0 Permanent Redirect"},
        StatusLineRow{"418_is_not", "HTTP/1.1 418 I'm a teapot", false, 0, "I'm a teapot",
                      "HTTP/1.1 0 I'm a teapot"},
        StatusLineRow{"429_is_not", "HTTP/1.1 429 Too Many Requests", false, 0, "Too Many Requests",
                      "HTTP/1.1 0 Too Many Requests"},
        StatusLineRow{"506_is_not", "HTTP/1.1 506", false, 0, "", "HTTP/1.1 0 "},
        StatusLineRow{"zero_fails", "HTTP/1.1 000 Zero", false, 0, "Zero", "HTTP/1.1 0 Zero"},
        StatusLineRow{"letters_fail", "HTTP/1.1 abc", false, 0, "", "HTTP/1.1 0 "},
        StatusLineRow{"no_space_fails", "HTTP/1.1", false, 200, "", "HTTP/1.1 200 OK"}),
    testsupport::RowName());

TEST(ResponseTest, StatusSetKeepsOnlyKnownCodesAndRangesClassify)
{
    HTTPResponse response;
    response.SetStatus(429);
    EXPECT_EQ(response.GetStatus(), 0);
    response.SetStatus(201);
    EXPECT_TRUE(response.IsSuccess());
    EXPECT_FALSE(response.IsRedirect());
    response.SetStatus(304);
    EXPECT_TRUE(response.IsRedirect());
    EXPECT_FALSE(response.IsSuccess());
    EXPECT_STREQ(HTTPResponse::ReasonPhrase(203), "Non-Authoritative Information");
    EXPECT_STREQ(HTTPResponse::ReasonPhrase(414), "Request-URI Too Large");
    EXPECT_STREQ(HTTPResponse::ReasonPhrase(418), "");
}

// ---- request start line --------------------------------------------------

struct RequestLineRow : testsupport::Row
{
    const char* line;
    bool parses;
    HTTPRequest::Method method;
    const char* target;
    const char* version;
};

class RequestStartLineTest : public ::testing::TestWithParam<RequestLineRow>
{
};

TEST_P(RequestStartLineTest, Parse)
{
    const auto& row = GetParam();
    HTTPRequest request;
    ASSERT_EQ(request.ParseStartLine(row.line), row.parses);
    EXPECT_EQ(request.GetMethod(), row.method);
    EXPECT_EQ(request.GetTarget(), row.target);
    EXPECT_EQ(request.GetVersion(), row.version);
    if (row.parses)
    {
        EXPECT_EQ(request.GetStartLine(), row.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RequestStartLineTest,
    ::testing::Values(
        RequestLineRow{"get", "GET /a HTTP/1.1", true, HTTPRequest::GET, "/a", "HTTP/1.1"},
        RequestLineRow{"patch_with_query", "PATCH /x?y=1 HTTP/1.0", true, HTTPRequest::PATCH, "/x?y=1",
                       "HTTP/1.0"},
        RequestLineRow{"options_star", "OPTIONS * HTTP/1.1", true, HTTPRequest::OPTIONS, "*", "HTTP/1.1"},
        RequestLineRow{"method_is_case_sensitive", "get / HTTP/1.1", false, HTTPRequest::GET, "/",
                       "HTTP/1.1"},
        RequestLineRow{"unknown_method", "BREW / HTTP/1.1", false, HTTPRequest::GET, "/", "HTTP/1.1"},
        RequestLineRow{"no_version", "DELETE /a", false, HTTPRequest::GET, "/", "HTTP/1.1"},
        RequestLineRow{"method_only", "HEAD", false, HTTPRequest::GET, "/", "HTTP/1.1"}),
    testsupport::RowName());

TEST(RequestTest, MethodNamesAndValidation)
{
    const char* names[] = {"OPTIONS", "GET",   "HEAD",    "POST",  "PUT",
                           "DELETE",  "TRACE", "CONNECT", "PATCH", ""};
    for (int value = 0; value <= 9; ++value)
        EXPECT_STREQ(HTTPRequest::MethodName(static_cast<HTTPRequest::Method>(value)), names[value]) << value;
    EXPECT_STREQ(HTTPRequest::MethodName(static_cast<HTTPRequest::Method>(42)), "");

    HTTPRequest request;
    EXPECT_EQ(request.GetMethod(), HTTPRequest::GET);
    for (const int outside : {-1, 9, 10, 1000})
    {
        request.SetMethodValidated(outside);
        EXPECT_EQ(request.GetMethod(), HTTPRequest::UNKNOWN) << outside;
    }
    request.SetMethodValidated(8);
    EXPECT_EQ(request.GetMethod(), HTTPRequest::PATCH);
}

TEST(RequestTest, TargetAlwaysStartsWithASlash)
{
    HTTPRequest request;
    EXPECT_EQ(request.GetTarget(), "/");
    const std::pair<const char*, const char*> rows[] = {
        {"sessions", "/sessions"}, {"/a/b?c=d", "/a/b?c=d"}, {"", "/"}, {"?q=1", "/?q=1"}};
    for (const auto& row : rows)
    {
        request.SetTarget(row.first);
        EXPECT_EQ(request.GetTarget(), row.second) << row.first;
    }
}

// ---- Base64 --------------------------------------------------------------

class Base64Test : public ::testing::TestWithParam<std::pair<std::string, std::string>>
{
};

TEST_P(Base64Test, StandardAlphabetWithPadding)
{
    EXPECT_EQ(HTTPMessage::Base64(GetParam().first), GetParam().second);
}

// The RFC 4648 vectors, and bytes that need "+" and "/".
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Test,
    ::testing::Values(std::make_pair("", ""), std::make_pair("f", "Zg=="), std::make_pair("fo", "Zm8="),
                      std::make_pair("foo", "Zm9v"), std::make_pair("foob", "Zm9vYg=="),
                      std::make_pair("fooba", "Zm9vYmE="), std::make_pair("foobar", "Zm9vYmFy"),
                      std::make_pair("\xfb\xff\xbf", "+/+/"), std::make_pair(std::string("\0\0", 2), "AAA="),
                      std::make_pair("j\xc3\xbcrgen:p:w", "asO8cmdlbjpwOnc=")));

} // namespace
