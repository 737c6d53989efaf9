/*
 * Tests the account client module with GoogleTest: the parse rules of a user record, how the
 * service address is cut down to host and port, and whole login and user-information exchanges
 * against a scripted raw HTTP peer over TLS. Each exchange joins a script of answers, starts the
 * operation with a callback that records its message and the net client's active workers, and
 * waits for it. It then ends the net client, so no later callback can come. The peer's text log is
 * parsed to check request lines, connections and headers, and the module's UserInformation is read
 * back as a Record to compare with the row.
 */
#include "net/http/HTTPUserInformationClientModule.h"
#include "net/http/UserInformation.h"
#include "tests/net/http/http_client_test_support.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"
#include "json/JSONException.h"
#include "json/JSONValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace nVorn;
using httptest::Latch;
using rawhttp::Answer;
using rawhttp::RawHttpPeer;
using rawhttp::Send;

namespace
{

// The media types that answers must carry as they stand; rows show plain JSON, or the type with a
// charset parameter, refused.
const std::string kSessionType = "application/vnd.ztk.velorin2.session.v1+json";
const std::string kUserType = "application/vnd.ztk.velorin2.user.v1+json";
// The message for a failure below HTTP: nothing listening, a refused TLS peer or an unreadable
// head.
const std::string kNetworkError = "UNEXPECTED NETWORKING ERROR";

// Parses text through the JSON stream operator. It serves both the user records of the parse rows
// and the login body the peer logged.
ZTKUtility::JSONValue Json(const std::string& text)
{
    std::istringstream in(text);
    ZTKUtility::JSONValue value;
    in >> value;
    return value;
}

// ---- What the record holds ---------------------------------------------------

struct Record
{
    // Every UserInformation field in one value, so one EXPECT_EQ compares the whole state after an
    // exchange.
    std::string publicId;
    std::string privateId;
    std::string id;
    std::string firstName;
    std::string lastName;
    std::string nickname;
    bool tester;
};

bool operator==(const Record& a, const Record& b)
{
    return a.publicId == b.publicId && a.privateId == b.privateId && a.id == b.id &&
           a.firstName == b.firstName && a.lastName == b.lastName && a.nickname == b.nickname &&
           a.tester == b.tester;
}

// Ids go through gtest's printer, so an empty id, or one holding CR LF, stays readable in a
// failure.
std::ostream& operator<<(std::ostream& out, const Record& r)
{
    return out << "{public " << testing::PrintToString(r.publicId) << ", private "
               << testing::PrintToString(r.privateId) << ", id " << testing::PrintToString(r.id) << ", "
               << r.firstName << " / " << r.lastName << " / " << r.nickname << ", tester " << r.tester << "}";
}

Record Read(const UserInformation& info)
{
    return {info.GetPublicId(), info.GetPrivateId(), info.GetId(),   info.GetFirstName(),
            info.GetLastName(), info.GetNickname(),  info.IsTester()};
}

// Session ids every exchange starts from, so that rows show which answers replace them.
const std::string kOldPublic = "old-public";
const std::string kOldPrivate = "old-private";

// The state Module leaves before any answer: the old session ids, plus the values the rows expect
// of fields no user record has set.
Record Untouched()
{
    return {kOldPublic, kOldPrivate, "", "UNKNOWN FIRSTNAME", "UNKNOWN LASTNAME", "UNKNOWN NICKNAME", false};
}

// Session ids replaced or cleared, and user fields untouched.
Record Ids(const std::string& publicId, const std::string& privateId)
{
    Record r = Untouched();
    r.publicId = publicId;
    r.privateId = privateId;
    return r;
}

// The user of kUserBody.
Record Ada(const std::string& publicId, const std::string& privateId, bool tester = true)
{
    // Tester defaults to true as in kUserBody. The row without tester passes false, the value
    // Untouched already had.
    return {publicId, privateId, "u-7", "Ada", "Lovelace", "ada", tester};
}

// ---- UserInformation's parse rules ---------------------------------------------

struct ParseRow : testsupport::Row
{
    // The JSON text of the second parse; fails says whether that parse must throw JSONException.
    std::string record;
    bool fails;
    // fields after the parse of a record that held id "old", "OldF", "OldL", "OldN", tester
    std::string id;
    std::string firstName;
    std::string lastName;
    std::string nickname;
    bool tester;
};

class UserRecordParseTest : public ::testing::TestWithParam<ParseRow>
{
};

// A full old record is parsed first, so each row shows which fields the second parse replaces and
// which it leaves.
TEST_P(UserRecordParseTest, ReadsTheFiveMembers)
{
    const ParseRow& row = GetParam();
    UserInformation info;
    info.ParseUserRecord(
        Json(R"({"id":"old","firstName":"OldF","lastName":"OldL","nickname":"OldN","tester":true})"));
    // The field checks run whether or not the parse threw, since a throw keeps what was read
    // before it.
    if (row.fails)
        EXPECT_THROW(info.ParseUserRecord(Json(row.record)), ZTKUtility::JSONException);
    else
        EXPECT_NO_THROW(info.ParseUserRecord(Json(row.record)));
    EXPECT_EQ(info.GetId(), row.id);
    EXPECT_EQ(info.GetFirstName(), row.firstName);
    EXPECT_EQ(info.GetLastName(), row.lastName);
    EXPECT_EQ(info.GetNickname(), row.nickname);
    EXPECT_EQ(info.IsTester(), row.tester);
}

// A missing member throws after the members before it are stored: without tester the first four
// fields are new, and without firstName only id is. Null or unconvertible members are skipped
// without a throw, and a number id becomes its text.
INSTANTIATE_TEST_SUITE_P(
    Records, UserRecordParseTest,
    ::testing::Values(
        ParseRow{
            "whole record, other members ignored",
            R"({"id":"u-7","firstName":"Ada","lastName":"Lovelace","nickname":"ada","tester":false,"x":1})",
            false, "u-7", "Ada", "Lovelace", "ada", false},
        // members before the missing one stay read
        ParseRow{"without tester", R"({"id":"u-7","firstName":"Ada","lastName":"Lovelace","nickname":"ada"})",
                 true, "u-7", "Ada", "Lovelace", "ada", true},
        ParseRow{"without firstName", R"({"id":"u-7","lastName":"Lovelace","nickname":"ada","tester":false})",
                 true, "u-7", "OldF", "OldL", "OldN", true},
        ParseRow{"null members stay as they were",
                 R"({"id":null,"firstName":null,"lastName":null,"nickname":null,"tester":null})", false,
                 "old", "OldF", "OldL", "OldN", true},
        ParseRow{"members that do not convert stay as they were",
                 R"({"id":[],"firstName":{},"lastName":["x"],"nickname":{"a":1},"tester":null})", false,
                 "old", "OldF", "OldL", "OldN", true},
        ParseRow{"a number id reads as its text",
                 R"({"id":42,"firstName":"Ada","lastName":"Lovelace","nickname":"ada","tester":false})",
                 false, "42", "Ada", "Lovelace", "ada", false},
        ParseRow{"not an object", R"(["u-7","Ada"])", true, "old", "OldF", "OldL", "OldN", true}),
    testsupport::RowName());

// ---- The service address ---------------------------------------------------------

struct UrlRow : testsupport::Row
{
    // The address given to the module, and the host and port its base URL must end up with.
    std::string serviceUrl;
    std::string host;
    std::uint16_t port;
};

class ServiceUrlTest : public ::testing::TestWithParam<UrlRow>
{
};

// The upper-case scheme has no default port of its own: 443 must be set.
TEST_P(ServiceUrlTest, OnlyHostAndPortAreTaken)
{
    // Each row builds its module on a net client of its own and only reads back the base URL.
    AccountNetClient net;
    HTTPUserInformationClientModule module(net, GetParam().serviceUrl);
    const UniformResourceLocator url = module.GetBaseUrl();
    EXPECT_EQ(url.GetScheme(), "HTTPS");
    EXPECT_EQ(url.GetHost(), GetParam().host);
    EXPECT_EQ(url.GetPort(), GetParam().port);
    EXPECT_EQ(url.GetPathAndQuery(), "");
}

// Even a plain http address gives HTTPS on 443, and the /api path never reaches the base URL.
INSTANTIATE_TEST_SUITE_P(
    Urls, ServiceUrlTest,
    ::testing::Values(UrlRow{"no port", "https://accounts.velorin.net/api", "accounts.velorin.net", 443},
                      UrlRow{"own port", "https://127.0.0.1:8443/api", "127.0.0.1", 8443},
                      UrlRow{"plain scheme", "http://accounts.velorin.net/api", "accounts.velorin.net", 443}),
    testsupport::RowName());

// ---- Exchanges with the raw peer over TLS ------------------------------------

// Answers of the service.
std::string Reply(const std::string& statusLine, const std::string& contentType, const std::string& body)
{
    // One scripted answer with a Content-Length that matches the body. Each such string becomes
    // one element of the peer's answers list.
    return Answer({Send(statusLine + "\r\nContent-Type: " + contentType +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)});
}
std::string Session(const std::string& body, const std::string& contentType = kSessionType)
{
    return Reply("HTTP/1.1 200 OK", contentType, body);
}
std::string User(const std::string& body, const std::string& contentType = kUserType)
{
    return Reply("HTTP/1.1 200 OK", contentType, body);
}
// No Content-Type and an empty body; the status line alone carries the message, as a reason phrase
// or a code.
std::string Refusal(const std::string& statusLine)
{
    return Answer({Send(statusLine + "\r\nContent-Length: 0\r\n\r\n")});
}
// A body that ends with the connection before its announced length.
std::string CutShort(const std::string& contentType)
{
    // Announces 40 bytes, sends only the 5 bytes of {"id" and closes.
    return Answer(
        {Send("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: 40\r\n\r\n{\"id\""),
         rawhttp::Close()});
}

// The private id is placed into the user request's path; its characters here reach it unchanged.
const std::string kSessionBody = R"({"publicId":"p-1","privateId":"s_1-A9"})";
// The extra country member is ignored by the parse.
const std::string kUserBody =
    R"({"id":"u-7","firstName":"Ada","lastName":"Lovelace","nickname":"ada","tester":true,"country":"UK"})";

// what the login reads of either answer's body, at most
const std::size_t kMiB = 1024 * 1024;

// How Padded ends the body: by the announced length, by a single chunk, or by the connection's
// close.
enum class Framing
{
    Length,
    Chunked,
    UntilClose,
};

// `body` followed by spaces (still the same JSON) up to `size` bytes.
std::string Padded(const std::string& contentType, const std::string& body, std::size_t size, Framing framing)
{
    // size must be at least body.size(), because the padding is size - body.size() spaces.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\n";
    const std::string padding = rawhttp::Repeat(" ", size - body.size());
    switch (framing)
    {
    case Framing::Length:
        return Answer({Send(head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body), padding});
    case Framing::Chunked:
    {
        std::ostringstream chunk;
        // The one chunk's length in hex: kMiB + 1, which is 1048577, is written 100001.
        chunk << std::hex << size;
        return Answer({Send(head + "Transfer-Encoding: chunked\r\n\r\n" + chunk.str() + "\r\n" + body),
                       padding, Send("\r\n0\r\n\r\n")});
    }
    case Framing::UntilClose:
        break;
    }
    // With neither a length nor chunking, only the close ends the body.
    return Answer({Send(head + "\r\n" + body), padding, rawhttp::Close()});
}

// A length far past the bound, and a peer that then sends nothing: only the
// announced length can end the read at once.
std::string AnnouncedHuge(const std::string& contentType)
{
    return Answer(
        {Send("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: 1073741824\r\n\r\n{"),
         rawhttp::Hold()});
}

const std::string kLoginLine = "POST /sessions HTTP/1.1";
std::string UserLine(const std::string& encodedId)
{
    // Rows pass the id as the module must encode it in the path, percent escapes included.
    return "GET /sessions/" + encodedId + "/user HTTP/1.1";
}

// The peer's log, read back.
struct LoggedRequest
{
    // The number taken from the last word of the log's request line; the requests of one
    // connection share it.
    int connection = 0;
    std::string start;
    std::vector<std::string> headers;
    std::string body;

    // The value of the last header of that name (any case); "" when none.
    std::string Header(const std::string& name) const
    {
        std::string value;
        for (const auto& line : headers)
        {
            const auto colon = line.find(':');
            std::string key = line.substr(0, colon);
            for (auto& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (colon != std::string::npos && key == name)
                value = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        return value;
    }
};

struct PeerLog
{
    // Counts of the log's connection lines that end in " open" and of all its other connection
    // lines.
    int opened = 0;
    int closed = 0;
    std::vector<LoggedRequest> requests;

    std::vector<std::string> Starts() const
    {
        std::vector<std::string> starts;
        for (const auto& request : requests)
            starts.push_back(request.start);
        return starts;
    }
};

// The log's body line back to bytes.
std::string Unescape(const std::string& text)
{
    // A backslash followed by r, n or t gives CR, LF or tab, and x with two hex digits gives that
    // byte, so x0d is a CR. Any other escaped character gives itself, so two backslashes give one,
    // and a lone backslash at the end is kept.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < text.size())
        {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

// Reads "connection" lines as opens or closes and "request" lines as new requests. The "start",
// "header" and "body" lines that follow belong to the latest request.
PeerLog ParseLog(const std::string& text)
{
    PeerLog log;
    std::istringstream in(text);
    std::string line;
    // True when the line begins with the prefix: rfind from position 0 can only match there.
    auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    while (std::getline(in, line))
    {
        if (starts("connection "))
        {
            const bool open = line.size() > 5 && line.compare(line.size() - 5, 5, " open") == 0;
            ++(open ? log.opened : log.closed);
        }
        else if (starts("request "))
        {
            LoggedRequest request;
            request.connection = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
            log.requests.push_back(request);
        }
        else if (log.requests.empty())
            continue;
        else if (starts("start "))
            log.requests.back().start = line.substr(6);
        else if (starts("header "))
            log.requests.back().headers.push_back(line.substr(7));
        else if (starts("body "))
            log.requests.back().body = Unescape(line.substr(5));
    }
    return log;
}

// The log once every connection the peer accepted is closed again: each
// request is logged before the close of its connection, so none can follow.
PeerLog Settled(const RawHttpPeer& peer)
{
    PeerLog log;
    const bool settled = testsupport::waitUntil(
        [&]
        {
            log = ParseLog(peer.log());
            // At least one connection must have opened, so a log read before the first accept
            // cannot pass as settled.
            return log.opened > 0 && log.opened == log.closed;
        },
        std::chrono::seconds(10));
    // A timeout fails the test but still returns the last log read, with the raw log in the
    // message.
    EXPECT_TRUE(settled) << peer.log();
    return log;
}

// What result callbacks got, with the number of handles in use at each call.
struct Results
{
    // Callbacks run on the net client's workers, so the lock guards both vectors against the test
    // thread's reads.
    void Add(const std::string& message, std::size_t activeHandles)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(message);
            active.push_back(activeHandles);
        }
        // Counted down after the lock is released, so the woken test can take the lock at once.
        done.CountDown();
    }
    std::vector<std::string> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::vector<std::size_t> Active()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return active;
    }

    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<std::size_t> active;
    // The test waits on this for the first result.
    Latch done;
};

const std::string kUsername = "driver@example.com";
// the quote and backslash must reach the service JSON-escaped
const std::string kPassword = "pa\"ss\\w\xc3\xb6rd";

class AccountTest : public ::testing::Test
{
protected:
    // The net client goes first: its workers, and the callbacks they run, end with it.
    void TearDown() override { EndNetClient(); }

    // Resetting ends the workers and their callbacks; when TearDown calls it a second time, the
    // pointer is already null and nothing happens.
    void EndNetClient() { m_net.reset(); }

    // Points the module at the peer on loopback under /api, then sets the credentials and the old
    // session ids every row starts from.
    std::unique_ptr<HTTPUserInformationClientModule> Module(int port)
    {
        auto module = std::make_unique<HTTPUserInformationClientModule>(
            *m_net, "https://127.0.0.1:" + std::to_string(port) + "/api");
        module->GetUserInformation().SetCredentials(kUsername, kPassword);
        module->GetUserInformation().SetSessionIds(kOldPublic, kOldPrivate);
        return module;
    }

    HTTPUserInformationClientModule::ResultCallback Collect(const std::shared_ptr<Results>& results)
    {
        AccountNetClient* net = m_net.get();
        // With each message, the callback records the workers still active at that moment. The
        // rows expect 0, meaning the handle was released before the callback.
        return [results, net](const std::string& message) { results->Add(message, net->ActiveWorkers()); };
    }

    // Declared before m_net, so it is destroyed after it: the trust file outlives every
    // connection.
    testsupport::ScopedTrustFile trust{testsupport::TestCertificates::instance().caFile()};
    std::unique_ptr<AccountNetClient> m_net = std::make_unique<AccountNetClient>();
};

enum class Operation
{
    Login,
    UserInfoRetrying,
};

struct ExchangeRow : testsupport::Row
{
    std::vector<std::string> answers; // in the order of the requests
    std::string message;
    std::vector<std::string> requests; // their request lines
    Record record;
    // Login by default; the retrying rows call GetUserInfo instead.
    Operation operation = Operation::Login;
    // false clears the credentials before the call.
    bool credentials = true;
};

class AccountExchangeTest : public AccountTest, public ::testing::WithParamInterface<ExchangeRow>
{
};

// One result, the handle released before it, the requests on one connection.
TEST_P(AccountExchangeTest, EndsInOneResult)
{
    const ExchangeRow& row = GetParam();
    // Joins the answers into the peer's JSON script, one element per request in order.
    std::string script = "{\"answers\": [";
    for (std::size_t i = 0; i < row.answers.size(); ++i)
        script += (i ? ", " : "") + row.answers[i];
    // The "server" certificate is the one the client accepts, unlike "other" and "untrusted"
    // below.
    RawHttpPeer peer(script + "]}", "server");
    auto module = Module(peer.port());
    if (!row.credentials)
        module->GetUserInformation().SetCredentials("", "");
    auto results = std::make_shared<Results>();

    // Either call reports whether it started; every row's operation must start.
    const bool started = row.operation == Operation::Login ? module->Login(Collect(results))
                                                           : module->GetUserInfo(Collect(results), -1, true);
    ASSERT_TRUE(started);
    // The net client is ended right after the first result, so a second callback would have had to
    // come before that point.
    ASSERT_TRUE(results->done.WaitFor(1));
    EndNetClient(); // no callback can come after this

    EXPECT_EQ(results->Messages(), std::vector<std::string>{row.message});
    EXPECT_EQ(results->Active(), std::vector<std::size_t>{0});
    const PeerLog log = Settled(peer);
    EXPECT_EQ(log.Starts(), row.requests);
    // Every request of an exchange goes over one connection, including the user request after the
    // login.
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(Read(module->GetUserInformation()), row.record);
}

const std::string kAdaWithoutTester =
    R"({"id":"u-7","firstName":"Ada","lastName":"Lovelace","nickname":"ada"})";

// A refusal gives its reason phrase, or "HTTP" and the code when there is none. A session that is
// not JSON, or not an object, clears both ids, while a wrong media type, a cut body or an
// unreadable head leaves them. On the user request, a 404 clears the ids and a 503 keeps them, and
// receive failures there are named differently from those of the session.
INSTANTIATE_TEST_SUITE_P(
    Login, AccountExchangeTest,
    ::testing::Values(
        ExchangeRow{"success",
                    {Session(kSessionBody), User(kUserBody)},
                    "",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ada("p-1", "s_1-A9")},
        ExchangeRow{"wrong password",
                    {Refusal("HTTP/1.1 401 Unauthorized")},
                    "Unauthorized",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{
            "refusal without a reason", {Refusal("HTTP/1.1 401")}, "HTTP 401", {kLoginLine}, Untouched()},
        ExchangeRow{"session as plain JSON",
                    {Session(kSessionBody, "application/json")},
                    "INVALID LOGIN RESPONSE",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"session type with a charset",
                    {Session(kSessionBody, kSessionType + "; charset=utf-8")},
                    "INVALID LOGIN RESPONSE",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"session not JSON", {Session("<html>")}, "LOGIN PARSE ERROR", {kLoginLine}, Ids("", "")},
        ExchangeRow{"session not an object",
                    {Session(R"(["p-1","s_1-A9"])")},
                    "LOGIN PARSE ERROR",
                    {kLoginLine},
                    Ids("", "")},
        ExchangeRow{"session without privateId",
                    {Session(R"({"publicId":"p-1"})"), User(kUserBody)},
                    "",
                    {kLoginLine, UserLine("")},
                    Ada("", "")},
        ExchangeRow{
            "session cut short", {CutShort(kSessionType)}, "HTTP RECEIVE ERROR", {kLoginLine}, Untouched()},
        ExchangeRow{"session head unreadable",
                    {Answer({Send("garbage\r\n\r\n")})},
                    kNetworkError,
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"user not found",
                    {Session(kSessionBody), Refusal("HTTP/1.1 404 Not Found")},
                    "Not Found",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("", "")},
        ExchangeRow{"user refusal without a reason",
                    {Session(kSessionBody), Refusal("HTTP/1.1 503")},
                    "HTTP 503",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("p-1", "s_1-A9")},
        ExchangeRow{"user without tester",
                    {Session(kSessionBody), User(kAdaWithoutTester)},
                    "USER INFO PARSE ERROR",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ada("p-1", "s_1-A9", false)},
        ExchangeRow{"user as plain JSON",
                    {Session(kSessionBody), User(kUserBody, "application/json")},
                    "INVALID USER INFO RESPONSE",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("p-1", "s_1-A9")},
        ExchangeRow{"user not JSON",
                    {Session(kSessionBody), User("nope")},
                    "USER INFO PARSE ERROR",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("p-1", "s_1-A9")},
        ExchangeRow{"user cut short",
                    {Session(kSessionBody), CutShort(kUserType)},
                    "UNEXPECTED HTTP RECEIVE ERROR",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("p-1", "s_1-A9")},
        // the answers' bodies are read up to 1 MiB and no further
        ExchangeRow{"session of exactly 1 MiB",
                    {Padded(kSessionType, kSessionBody, kMiB, Framing::Length), User(kUserBody)},
                    "",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ada("p-1", "s_1-A9")},
        ExchangeRow{"session a byte over 1 MiB",
                    {Padded(kSessionType, kSessionBody, kMiB + 1, Framing::Length)},
                    "HTTP RECEIVE ERROR",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"session a byte over 1 MiB in chunks",
                    {Padded(kSessionType, kSessionBody, kMiB + 1, Framing::Chunked)},
                    "HTTP RECEIVE ERROR",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"session a byte over 1 MiB up to the close",
                    {Padded(kSessionType, kSessionBody, kMiB + 1, Framing::UntilClose)},
                    "HTTP RECEIVE ERROR",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"session announcing 1 GiB",
                    {AnnouncedHuge(kSessionType)},
                    "HTTP RECEIVE ERROR",
                    {kLoginLine},
                    Untouched()},
        ExchangeRow{"user of exactly 1 MiB",
                    {Session(kSessionBody), Padded(kUserType, kUserBody, kMiB, Framing::Chunked)},
                    "",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ada("p-1", "s_1-A9")},
        ExchangeRow{"user a byte over 1 MiB",
                    {Session(kSessionBody), Padded(kUserType, kUserBody, kMiB + 1, Framing::Length)},
                    "UNEXPECTED HTTP RECEIVE ERROR",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("p-1", "s_1-A9")},
        ExchangeRow{"user announcing 1 GiB",
                    {Session(kSessionBody), AnnouncedHuge(kUserType)},
                    "UNEXPECTED HTTP RECEIVE ERROR",
                    {kLoginLine, UserLine("s_1-A9")},
                    Ids("p-1", "s_1-A9")},
        // the id cannot add a header or leave its path segment
        ExchangeRow{"private id with CR LF space and slash",
                    {Session(R"({"publicId":"p-1","privateId":"a b\r\nX-Evil: 1/../c"})"), User(kUserBody)},
                    "",
                    {kLoginLine, UserLine("a%20b%0d%0aX-Evil%3a%201%2f..%2fc")},
                    Ada("p-1", "a b\r\nX-Evil: 1/../c")}),
    testsupport::RowName());

// A 404 for the old private id, with credentials set, logs in again and fetches the user with the
// new id, all on one connection. Without credentials the 404 is the result, the ids are cleared,
// and the scripted session answer is never asked for.
INSTANTIATE_TEST_SUITE_P(
    UserInfoRetrying, AccountExchangeTest,
    ::testing::Values(ExchangeRow{"credentials log in again",
                                  {Refusal("HTTP/1.1 404 Not Found"), Session(kSessionBody), User(kUserBody)},
                                  "",
                                  {UserLine(kOldPrivate), kLoginLine, UserLine("s_1-A9")},
                                  Ada("p-1", "s_1-A9"),
                                  Operation::UserInfoRetrying},
                      ExchangeRow{"without credentials the 404 is reported",
                                  {Refusal("HTTP/1.1 404 Not Found"), Session(kSessionBody)},
                                  "Not Found",
                                  {UserLine(kOldPrivate)},
                                  Ids("", ""),
                                  Operation::UserInfoRetrying,
                                  false}),
    testsupport::RowName());

// ---- Redirects: only to https on the service's own host and port ---------------

// A redirect of the user-information request; "@PORT@" is the service's own
// port, "@TLS@" and "@PLAIN@" those of two other peers that would answer.
struct RedirectRow : testsupport::Row
{
    // The Location header's value, and whether it must be followed.
    std::string location;
    bool followed;
    int redirects = 1; // answered one after the other, all with `location`
};

class AccountRedirectTest : public AccountTest, public ::testing::WithParamInterface<RedirectRow>
{
};

TEST_P(AccountRedirectTest, FollowsOnlySameHostHttps)
{
    const RedirectRow& row = GetParam();
    // Two more peers, one over TLS with the accepted certificate and one plain, wait at ports a
    // refused redirect might point to; their logs must stay empty.
    RawHttpPeer otherTls(rawhttp::Script({User(kUserBody)}), "server");
    RawHttpPeer otherPlain(rawhttp::Script({User(kUserBody)}));
    std::string location = row.location;
    // Puts those peers' ports in place of their placeholders, replacing the first occurrence of
    // each.
    for (const auto& [key, port] : {std::pair<std::string, int>{"@TLS@", otherTls.port()},
                                    std::pair<std::string, int>{"@PLAIN@", otherPlain.port()}})
    {
        const auto at = location.find(key);
        if (at != std::string::npos)
            location.replace(at, key.size(), std::to_string(port));
    }
    const std::string redirect =
        Answer({Send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n")});
    // The session answer, row.redirects identical 302s, then the user answer, which a refused
    // redirect leaves unasked.
    std::string script = "{\"answers\": [" + Session(kSessionBody);
    for (int i = 0; i < row.redirects; ++i)
        script += ", " + redirect;
    RawHttpPeer peer(script + ", " + User(kUserBody) + "]}", "server");
    auto module = Module(peer.port());
    auto results = std::make_shared<Results>();
    ASSERT_TRUE(module->Login(Collect(results)));
    ASSERT_TRUE(results->done.WaitFor(1));
    EndNetClient();

    std::vector<std::string> requests{kLoginLine, UserLine("s_1-A9")};
    // When followed, each redirect adds one GET /moved/user. When refused, only the redirects
    // before the refused one add requests, five at most: six redirects give 5 and a single refused
    // one gives 0.
    const int followed = row.followed ? row.redirects : std::min(row.redirects, 6) - 1;
    requests.insert(requests.end(), followed, "GET /moved/user HTTP/1.1");
    EXPECT_EQ(Settled(peer).Starts(), requests);
    // the session id went nowhere else
    EXPECT_EQ(ParseLog(otherTls.log()).requests.size(), 0u) << otherTls.log();
    EXPECT_EQ(ParseLog(otherPlain.log()).requests.size(), 0u) << otherPlain.log();
    // A refused redirect ends the login with REDIRECT REFUSED, but keeps the new session ids and
    // leaves the user fields unset.
    EXPECT_EQ(results->Messages(), std::vector<std::string>{row.followed ? "" : "REDIRECT REFUSED"});
    EXPECT_EQ(results->Active(), std::vector<std::size_t>{0});
    EXPECT_EQ(Read(module->GetUserInformation()), row.followed ? Ada("p-1", "s_1-A9") : Ids("p-1", "s_1-A9"));
}

// Only a path, or https in any letter case on the service's own host and port, is followed, and
// five in a row pass while a sixth is refused. Scheme-relative locations are refused even to the
// same host, as is https without a port, which means 443 rather than the peer's port.
INSTANTIATE_TEST_SUITE_P(
    Locations, AccountRedirectTest,
    ::testing::Values(
        RedirectRow{"a path on the same host", "/moved/user", true},
        RedirectRow{"https on the same host and port", "https://127.0.0.1:@PORT@/moved/user", true},
        RedirectRow{"the scheme in capitals", "HTTPS://127.0.0.1:@PORT@/moved/user", true},
        RedirectRow{"five in a row", "/moved/user", true, 5},
        RedirectRow{"a sixth in a row", "/moved/user", false, 6},
        RedirectRow{"plain http", "http://127.0.0.1:@PLAIN@/moved/user", false},
        RedirectRow{"plain http on the same port", "http://127.0.0.1:@PORT@/moved/user", false},
        RedirectRow{"scheme-relative to another host", "//localhost:@TLS@/moved/user", false},
        RedirectRow{"scheme-relative to the same host", "//127.0.0.1:@PORT@/moved/user", false},
        RedirectRow{"another host on the same port", "https://localhost:@PORT@/moved/user", false},
        RedirectRow{"another port on the same host", "https://127.0.0.1:@TLS@/moved/user", false},
        RedirectRow{"the default port", "https://127.0.0.1/moved/user", false}),
    testsupport::RowName());

// What the service relies on in the two requests.
TEST_F(AccountTest, RequestsCarryTheServiceMediaTypesAndTheCredentials)
{
    RawHttpPeer peer(rawhttp::Script({Session(kSessionBody), User(kUserBody)}), "server");
    auto module = Module(peer.port());
    auto results = std::make_shared<Results>();
    ASSERT_TRUE(module->Login(Collect(results)));
    ASSERT_TRUE(results->done.WaitFor(1));
    EndNetClient();
    const PeerLog log = Settled(peer);
    ASSERT_EQ(log.requests.size(), 2u);

    const LoggedRequest& login = log.requests[0];
    // The login body is sent chunked, and so carries no Content-Length.
    EXPECT_EQ(login.Header("transfer-encoding"), "chunked");
    EXPECT_EQ(login.Header("content-length"), "");
    EXPECT_EQ(login.Header("content-type"), "application/json");
    EXPECT_EQ(login.Header("accept"), kSessionType);
    // The body holds exactly the two credentials, and the password's quote, backslash and
    // non-ASCII bytes come back unchanged once parsed.
    const ZTKUtility::JSONValue credentials = Json(login.body);
    EXPECT_EQ(credentials.size(), 2u);
    EXPECT_EQ(credentials["username"].as<std::string>(), kUsername);
    EXPECT_EQ(credentials["password"].as<std::string>(), kPassword);

    const LoggedRequest& user = log.requests[1];
    // The user request reuses the login's connection and carries no body.
    EXPECT_EQ(user.connection, login.connection);
    EXPECT_EQ(user.Header("accept"), kUserType);
    EXPECT_EQ(user.Header("transfer-encoding"), "");
    EXPECT_EQ(user.body, "");
}

struct RefusedPeerRow : testsupport::Row
{
    std::string certificate; // "" = nothing listens
};

class AccountRefusedPeerTest : public AccountTest, public ::testing::WithParamInterface<RefusedPeerRow>
{
};

// A peer that cannot be trusted never sees the credentials.
TEST_P(AccountRefusedPeerTest, FailsWithoutSendingAnything)
{
    std::unique_ptr<RawHttpPeer> peer;
    // With no certificate no peer starts, and a free loopback port stands for the service.
    if (!GetParam().certificate.empty())
        peer = std::make_unique<RawHttpPeer>(rawhttp::Script({Session(kSessionBody), User(kUserBody)}),
                                             GetParam().certificate);
    auto module = Module(peer ? peer->port() : testsupport::freeLoopbackPort());
    auto results = std::make_shared<Results>();
    // Login still starts, and the failure arrives through the callback, with the record keeping
    // the old ids.
    ASSERT_TRUE(module->Login(Collect(results)));
    ASSERT_TRUE(results->done.WaitFor(1));
    EndNetClient();

    EXPECT_EQ(results->Messages(), std::vector<std::string>{kNetworkError});
    EXPECT_EQ(results->Active(), std::vector<std::size_t>{0});
    EXPECT_EQ(Read(module->GetUserInformation()), Untouched());
    if (peer)
    {
        const PeerLog log = Settled(*peer); // at least one handshake was tried
        EXPECT_TRUE(log.requests.empty()) << peer->log();
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, AccountRefusedPeerTest,
                         ::testing::Values(RefusedPeerRow{"nothing listening", ""},
                                           RefusedPeerRow{"certificate for another host", "other"},
                                           RefusedPeerRow{"certificate from an untrusted CA", "untrusted"}),
                         testsupport::RowName());

TEST_F(AccountTest, WithoutAFreeHandleNothingIsSentAndNoResultComes)
{
    RawHttpPeer peer(rawhttp::Script({Session(kSessionBody), User(kUserBody)}), "server");
    auto module = Module(peer.port());
    std::vector<int> handles;
    // Takes every worker handle through Connect, so the next login finds none free.
    for (std::uint32_t i = 0; i < AccountNetClient::kMaxWorkers; ++i)
        handles.push_back(m_net->Connect(module->GetBaseUrl()));
    // Checks that the last Connect returned a handle, not a negative value.
    ASSERT_GE(handles.back(), 0);
    auto refused = std::make_shared<Results>();
    // Login returns false at once, and its callback is never called; the refused Results are
    // checked at the end.
    EXPECT_FALSE(module->Login(Collect(refused)));

    // the next login, once a handle is free, is the first thing the peer sees
    m_net->Release(handles.back());
    auto results = std::make_shared<Results>();
    ASSERT_TRUE(module->Login(Collect(results)));
    ASSERT_TRUE(results->done.WaitFor(1));
    EndNetClient();

    // Nothing reached the refused callback, even after the net client ended.
    EXPECT_EQ(refused->Messages(), std::vector<std::string>{});
    EXPECT_EQ(results->Messages(), std::vector<std::string>{""});
    // The peer saw only the second login's two requests.
    EXPECT_EQ(Settled(peer).Starts(), (std::vector<std::string>{kLoginLine, UserLine("s_1-A9")}));
}

} // namespace
