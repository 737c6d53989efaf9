/*
 * Tests the HTTP client in three groups: addresses derived from URLs, whole transactions against a
 * shared nginx fixture over plain and TLS ports, and failures and exact header bytes against a
 * scripted raw peer. Every transaction goes through ProcessTransaction with a request callback
 * that fills the request and a response callback that reads the response into an Outcome. The test
 * then compares that Outcome with what the server logged. For nginx, log lines are matched by a
 * per-test X-Probe header; for the raw peer, by its text log. The receive time-out is global state
 * that some tests change, so each of them sets it back.
 */
#include "net/http/HTTP.h"
#include "tests/net/http/http_client_test_support.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

using namespace nVorn;
using namespace httptest;
using rawhttp::Answer;
using rawhttp::RawHttpPeer;
using rawhttp::Script;
using rawhttp::Send;
using rawhttp::WaitForFile;

namespace
{

// ---- MakeAddress ---------------------------------------------------------------

struct AddressRow
{
    // URL text parsed by UniformResourceLocator; the remaining fields are what MakeAddress must
    // derive from it.
    const char* url;
    std::uint32_t ipv4;
    std::uint16_t port;
    // Compared with GetEncryptionMode; in the table every https row carries 1 and every other row
    // 0.
    int mode;
};

class MakeAddressTest : public ::testing::TestWithParam<AddressRow>
{
};

TEST_P(MakeAddressTest, TakesHostPortAndSecurityFromTheUrl)
{
    const AddressRow& row = GetParam();
    const UniformResourceLocator url(row.url);
    // Host, port and encryption all come from the parsed URL alone; the host name is expected
    // unchanged, whether it is a literal address or a name.
    const Address address = MakeAddress(url);
    EXPECT_EQ(address.GetHostName(), url.GetHost());
    EXPECT_EQ(address.GetIPv4(), row.ipv4);
    EXPECT_EQ(address.GetPort(), row.port);
    EXPECT_EQ(address.GetEncryptionMode(), row.mode);
    // The kind is expected to be 1 for every row, whatever its scheme.
    EXPECT_EQ(address.GetKind(), 1);
}

INSTANTIATE_TEST_SUITE_P(Urls, MakeAddressTest,
                         ::testing::Values(AddressRow{"https://127.0.0.1:8443/a", 0x7F000001, 8443, 1},
                                           AddressRow{"http://localhost:8080/", 0x7F000001, 8080, 0},
                                           AddressRow{"https://localhost/", 0x7F000001, 443, 1},
                                           // the scheme is compared lower-cased; the default port is not
                                           AddressRow{"HtTpS://localhost:9/", 0x7F000001, 9, 1},
                                           AddressRow{"ftp://127.0.0.1/x", 0x7F000001, 21, 0},
                                           AddressRow{"http://name.invalid:80/", 0, 80, 0}));

// ---- Transactions against nginx ------------------------------------------------

class HttpClientTest : public ::testing::TestWithParam<bool>
{
protected:
    // One fixture serves the whole suite, so log lines from earlier tests stay in its log; the
    // probe header keeps each test's lines apart.
    static void SetUpTestSuite() { s_nginx = new LoggingNginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }

    // The test parameter: true connects to the fixture's TLS port, false to its plain one.
    bool tls() const { return GetParam(); }

    // A failed connect returns id 0; the client's last error is printed, but the id is still
    // returned so the test goes on and fails on its own checks.
    int Open()
    {
        const int id = client.Connect(s_nginx->address(tls()), 2, -1);
        EXPECT_NE(id, 0) << client.GetLastError();
        return id;
    }

    // Runs one transaction on `id` and records it; `probe` marks it in nginx's log.
    Outcome Run(int id, RequestPlan plan, const std::string& probe)
    {
        Outcome outcome;
        // The probe is added after the plan's own headers, so linesFor can select this test's
        // lines from the shared log.
        plan.headers.emplace_back("X-Probe", probe);
        // Both callbacks capture outcome by reference, and outcome is returned right after the
        // call, so whatever they record must be done by the time ProcessTransaction returns.
        client.ProcessTransaction(
            id,
            [&](HTTPSClientRequest& request)
            {
                // Counted per call; the redirect tests expect 1 even when the client sends a
                // second request of its own.
                ++outcome.requestCalls;
                writeRequest(request, plan);
            },
            [&](const std::error_code& error, HTTPSClientResponse& response)
            { readResponse(error, response, outcome); });
        return outcome;
    }

    // The static counter yields p1, p2 and so on, unique within the process, so one probe never
    // matches another test's log lines.
    static std::string Probe()
    {
        static int next = 0;
        return "p" + std::to_string(++next);
    }

    static LoggingNginx* s_nginx;
    // Keeps the test CA file in place as the trust file for each test. The client is declared
    // after it, so the client is built after it and destroyed before it.
    testsupport::ScopedTrustFile trust{testsupport::TestCertificates::instance().caFile()};
    HTTPSClient client;
};

LoggingNginx* HttpClientTest::s_nginx = nullptr;

TEST_P(HttpClientTest, TwoTransactionsShareOneKeptConnection)
{
    const int id = Open();
    const std::string probe = Probe();
    // Both runs use the same id and the same probe, so a single linesFor call finds both requests.
    const Outcome first = Run(id, {HTTPRequest::GET, "/hello", {}, ""}, probe);
    const Outcome second = Run(id, {HTTPRequest::GET, "/r/next", {}, ""}, probe);
    EXPECT_EQ(first.body, "hello");
    EXPECT_EQ(second.body, "next");
    EXPECT_FALSE(first.error);
    EXPECT_FALSE(second.error);
    EXPECT_TRUE(client.IsConnected(id));

    const auto lines = s_nginx->linesFor(probe, 2);
    ASSERT_EQ(lines.size(), 2u);
    // Same connection, with per-connection request counts 1 then 2: the second request reused the
    // kept connection instead of opening another.
    EXPECT_EQ(lines[0].connection, lines[1].connection);
    EXPECT_EQ(lines[0].connectionRequests, 1);
    EXPECT_EQ(lines[1].connectionRequests, 2);
    EXPECT_EQ(lines[0].userAgent, "ZTK nVorn");
    EXPECT_EQ(lines[0].host, "localhost") << "the host header is the connection's host name";
    client.Disconnect(id);
}

TEST_P(HttpClientTest, ChunkedRequestBodiesArriveWhole)
{
    // the login sends a small JSON text this way; a large one crosses many chunks
    for (std::size_t size : {std::size_t(61), std::size_t((3u << 20) + 17)})
    {
        const int id = Open();
        // Seeded by the size, so each size gets the same random content on every run.
        const std::string body = randomBytes(size, static_cast<unsigned>(size));
        const std::string probe = Probe();
        const Outcome outcome = Run(id, {HTTPRequest::POST, "/upload", {}, body}, probe);
        EXPECT_FALSE(outcome.error) << outcome.error.message();
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, "stored");

        // Two lines are asked for under the probe, and the one for /upload is picked by its uri.
        const auto lines = s_nginx->linesFor(probe, 2);
        const LogLine* upload = nullptr;
        for (const auto& line : lines)
            if (line.uri == "/upload")
                upload = &line;
        ASSERT_NE(upload, nullptr);
        EXPECT_EQ(upload->transferEncoding, "chunked");
        // The log shows the body went out chunked, and nginx recorded a content length equal to
        // the full body size.
        EXPECT_EQ(upload->contentLength, std::to_string(size));
        const std::string stored = testsupport::readFile(upload->bodyFile);
        EXPECT_EQ(stored.size(), size);
        // The stored file is compared by size and by hash, not byte by byte, so a mismatch report
        // stays short.
        EXPECT_EQ(sha256Hex(stored), sha256Hex(body));
        client.Disconnect(id);
    }
}

TEST_P(HttpClientTest, LargeBodiesArriveWhole)
{
    // Each target gets a fresh connection. The body must match the fixture's payload in size and
    // hash, and the connection must still be open once the body is read.
    for (const char* target : {"/big.bin", "/chunked/big.bin"})
    {
        const int id = Open();
        const Outcome outcome = Run(id, {HTTPRequest::GET, target, {}, ""}, Probe());
        EXPECT_FALSE(outcome.error);
        EXPECT_FALSE(outcome.bodyError) << target << ": " << outcome.bodyError.message();
        EXPECT_EQ(outcome.body.size(), s_nginx->big.size()) << target;
        EXPECT_EQ(sha256Hex(outcome.body), sha256Hex(s_nginx->big)) << target;
        EXPECT_TRUE(client.IsConnected(id)) << target;
        client.Disconnect(id);
    }
}

TEST_P(HttpClientTest, RelativeRedirectIsFollowedOnANewClosedConnection)
{
    const int id = Open();
    const std::string probe = Probe();
    const Outcome outcome = Run(id, {HTTPRequest::GET, "/r/start", {}, ""}, probe);
    // One request and one response callback, although the server was asked twice: the client
    // followed the redirect on its own.
    EXPECT_EQ(outcome.requestCalls, 1);
    EXPECT_EQ(outcome.responseCalls, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "next");

    const auto lines = s_nginx->linesFor(probe, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].uri, "/r/start");
    EXPECT_EQ(lines[0].connectionHeader, "");
    EXPECT_EQ(lines[1].uri, "/r/next");
    EXPECT_NE(lines[1].connection, lines[0].connection);
    // The followed request ran on another connection and asked the server to close it.
    EXPECT_EQ(lines[1].connectionHeader, "close");
    EXPECT_EQ(lines[1].userAgent, "ZTK nVorn");
    EXPECT_EQ(lines[1].probe, probe) << "the headers the request callback set go along";
    // a relative location keeps the port, and with it TLS or plain
    EXPECT_EQ(lines[1].serverPort, s_nginx->port(tls()));
    // the caller's connection was answered with keep-alive and stays theirs
    EXPECT_TRUE(client.IsConnected(id));
    client.Disconnect(id);
}

TEST_P(HttpClientTest, AbsoluteRedirectIsFollowed)
{
    const int id = Open();
    const std::string probe = Probe();
    const Outcome outcome = Run(id, {HTTPRequest::GET, "/r/abs", {}, ""}, probe);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "next");
    const auto lines = s_nginx->linesFor(probe, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].uri, "/r/next");
    client.Disconnect(id);
}

// A transfer that takes no redirect sees the redirect itself, on the
// connection it asked on, and nothing is asked of the place it names.
TEST_P(HttpClientTest, UnderTheRuleNoneARedirectIsTheAnswer)
{
    const int id = Open();
    const std::string probe = Probe();
    Outcome outcome;
    client.ProcessTransaction(
        id,
        [&](HTTPSClientRequest& request)
        {
            ++outcome.requestCalls;
            writeRequest(request, {HTTPRequest::GET, "/r/start", {{"X-Probe", probe}}, ""});
            // Set after writeRequest inside the callback; with the rule None, the 302 itself goes
            // to the response callback.
            request.SetRedirectRule(RedirectRule::None);
        },
        [&](const std::error_code& error, HTTPSClientResponse& response)
        { readResponse(error, response, outcome); });
    EXPECT_EQ(outcome.responseCalls, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.status, 302);
    // Only one line under the probe, at /r/start: the client never asked for /r/next.
    const auto lines = s_nginx->settledLinesFor(probe, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].uri, "/r/start");
    // the redirect's body was read: the connection is still the caller's
    EXPECT_TRUE(client.IsConnected(id));
    client.Disconnect(id);
}

TEST_P(HttpClientTest, HeadIsRedirectedAndItsAnswerHasNoBody)
{
    const int id = Open();
    const std::string probe = Probe();
    // Shortened to 2 s around the HEAD, so waiting for the announced body would fail fast instead
    // of taking 30 s. It is set back to 30000 right after.
    HTTP::SetReceiveTimeoutMs(2000);
    const Outcome head = Run(id, {HTTPRequest::HEAD, "/r/start", {}, ""}, probe);
    HTTP::SetReceiveTimeoutMs(30000);
    EXPECT_FALSE(head.bodyError) << "the 4 bytes the head announces never come";
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The content-length header is still 4 although no body was read, because a HEAD answer
    // carries none.
    EXPECT_EQ(headerOf(head, "content-length"), "4");
    // and the caller's connection still serves the next request
    const Outcome next = Run(id, {HTTPRequest::GET, "/hello", {}, ""}, probe);
    EXPECT_EQ(next.body, "hello");
    const auto lines = s_nginx->linesFor(probe, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].method, "HEAD");
    EXPECT_EQ(lines[1].uri, "/r/next");
    // The followed HEAD ran elsewhere, as lines[1]. The /hello request, lines[2], reused the
    // caller's connection from lines[0].
    EXPECT_EQ(lines[2].connection, lines[0].connection);
    client.Disconnect(id);
}

TEST_P(HttpClientTest, FiveRedirectsAreFollowedAndTheSixthHandedOver)
{
    const int id = Open();
    const std::string probe = Probe();
    // Following the chain /c/0 to /c/5 makes six requests. The sixth answer, a 302 to /c/6,
    // reaches the caller because the limit is five followed redirects.
    const Outcome outcome = Run(id, {HTTPRequest::GET, "/c/0", {}, ""}, probe);
    EXPECT_EQ(outcome.responseCalls, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.status, 302);
    EXPECT_EQ(headerOf(outcome, "location"), "/c/6");

    // /c/6 was never asked for
    const auto lines = s_nginx->settledLinesFor(probe, 6);
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lines[i].uri, "/c/" + std::to_string(i));
    client.Disconnect(id);
}

TEST_P(HttpClientTest, PostAnsweredWithARedirectIsHandedOver)
{
    const int id = Open();
    const std::string probe = Probe();
    // A POST answered with 302 is not followed, even though the same path is followed for a GET.
    const Outcome outcome = Run(id, {HTTPRequest::POST, "/r/start", {}, "{}"}, probe);
    EXPECT_EQ(outcome.status, 302);
    EXPECT_EQ(headerOf(outcome, "location"), "/r/next");
    const auto lines = s_nginx->settledLinesFor(probe, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].uri, "/r/start");
    client.Disconnect(id);
}

TEST_P(HttpClientTest, RedirectWithEmptyLocationIsHandedOver)
{
    const int id = Open();
    // An empty Location counts as no place to go, so the 301 reaches the caller.
    const Outcome outcome = Run(id, {HTTPRequest::GET, "/r/empty", {}, ""}, Probe());
    EXPECT_EQ(outcome.responseCalls, 1);
    EXPECT_EQ(outcome.status, 301);
    EXPECT_EQ(headerOf(outcome, "location"), "");
    client.Disconnect(id);
}

TEST_P(HttpClientTest, ConnectionCloseFromTheServerClosesIt)
{
    const int id = Open();
    // The server's Connection: close header shows up in the outcome, and the client drops the
    // connection after the body.
    const Outcome outcome = Run(id, {HTTPRequest::GET, "/closing", {}, ""}, Probe());
    EXPECT_EQ(outcome.body, "bye");
    EXPECT_EQ(headerOf(outcome, "connection"), "close");
    EXPECT_FALSE(client.IsConnected(id));
}

TEST_P(HttpClientTest, ConnectionCloseFromTheCallerClosesIt)
{
    const int id = Open();
    // The caller's own Connection: close request header is enough to make the client drop the
    // connection afterwards.
    const Outcome outcome = Run(id, {HTTPRequest::GET, "/hello", {{"Connection", "close"}}, ""}, Probe());
    EXPECT_EQ(outcome.body, "hello");
    EXPECT_FALSE(client.IsConnected(id));
}

// A connection whose response body was left unread cannot carry the next
// response: it used to be kept, and the next transaction read the old body as
// its head.
TEST_P(HttpClientTest, UnreadBodyClosesTheConnection)
{
    const int id = Open();
    bool called = false;
    client.ProcessTransaction(
        id, [](HTTPSClientRequest& request) { request.GetRequest().SetTarget("/hello"); },
        [&](const std::error_code&, HTTPSClientResponse&) { called = true; });
    EXPECT_TRUE(called);
    EXPECT_FALSE(client.IsConnected(id));

    const int other = Open();
    client.ProcessTransaction(
        other, [](HTTPSClientRequest& request) { request.GetRequest().SetTarget("/hello"); }, nullptr);
    EXPECT_FALSE(client.IsConnected(other)) << "nobody read the body";

    // a response that has no body leaves nothing behind
    const int third = Open();
    // A HEAD answer has no body to leave behind, so the third connection stays open.
    const Outcome head = Run(third, {HTTPRequest::HEAD, "/hello", {}, ""}, Probe());
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(client.IsConnected(third));
    client.Disconnect(third);
}

TEST_P(HttpClientTest, AbortFlagSuppressesCallbacksAndRedirects)
{
    const int id = Open();
    // Set before the transaction starts, the flag stops both callbacks from running.
    client.MarkInUse();
    int calls = 0;
    client.ProcessTransaction(
        id, [&](HTTPSClientRequest&) { ++calls; },
        [&](const std::error_code&, HTTPSClientResponse&) { ++calls; });
    EXPECT_EQ(calls, 0);
    client.Disconnect(id);

    // every connect clears it; set again from inside the request callback it
    // stops the redirect and the response callback
    const int next = Open();
    // Open cleared the flag, as every connect does.
    EXPECT_FALSE(client.IsInUse());
    const std::string probe = Probe();
    Outcome outcome;
    client.ProcessTransaction(
        next,
        [&](HTTPSClientRequest& request)
        {
            ++outcome.requestCalls;
            writeRequest(request, {HTTPRequest::GET, "/r/start", {{"X-Probe", probe}}, ""});
            // Set during the request callback, the flag still lets that request go out (/r/start
            // is logged). It stops the redirect and the response callback.
            client.MarkInUse();
        },
        [&](const std::error_code& error, HTTPSClientResponse& response)
        { readResponse(error, response, outcome); });
    EXPECT_EQ(outcome.requestCalls, 1);
    EXPECT_EQ(outcome.responseCalls, 0);
    const auto lines = s_nginx->settledLinesFor(probe, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].uri, "/r/start");
    client.Disconnect(next);
}

// PlainOrTls names the two instances after the bool parameter.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientTest, ::testing::Bool(), testsupport::PlainOrTls);

// ---- Failures and exact header values, against the raw peer --------------------

class HttpClientRawTest : public ::testing::Test
{
protected:
    // Tests in this fixture change the global receive time-out; this sets it back to 30000 for
    // whatever runs next.
    void TearDown() override { HTTP::SetReceiveTimeoutMs(30000); }

    // A plain connection (mode 0) to the raw peer on the loopback address.
    int Open(const RawHttpPeer& peer)
    {
        const int id =
            client.Connect(Address("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0), 2, -1);
        EXPECT_NE(id, 0);
        return id;
    }

    Outcome Get(int id, const std::string& target)
    {
        Outcome outcome;
        client.ProcessTransaction(
            id,
            [&](HTTPSClientRequest& request)
            {
                ++outcome.requestCalls;
                request.GetRequest().SetTarget(target);
            },
            [&](const std::error_code& error, HTTPSClientResponse& response)
            { readResponse(error, response, outcome); });
        return outcome;
    }

    HTTPSClient client;
};

TEST_F(HttpClientRawTest, WithoutAConnectionTheCallerGetsUnknownErrorAndAnEmptyResponse)
{
    // Neither id belongs to a connection: -1, and 4242 was never returned by Connect.
    for (int id : {-1, 4242})
    {
        const Outcome outcome = Get(id, "/");
        EXPECT_EQ(outcome.requestCalls, 0);
        EXPECT_EQ(outcome.responseCalls, 1);
        EXPECT_EQ(outcome.error, HTTP::MakeError(HTTP::kUnknown));
        EXPECT_EQ(outcome.error.category().name(), std::string("HTTP"));
        // The response callback gets a default response: status 200, an empty reason and no
        // headers.
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.reason, "");
        EXPECT_TRUE(outcome.headers.empty());
    }
}

// The leading string in each row initialises the Row base and names the case through RowName.
struct CloseRow : testsupport::Row
{
    const char* value;
    bool closes;
};

class ConnectionHeaderTest : public HttpClientRawTest, public ::testing::WithParamInterface<CloseRow>
{
};

// Only the exact value "close" closes: the comparison is case-sensitive.
TEST_P(ConnectionHeaderTest, ClosesOnlyOnTheExactValue)
{
    // The body "ok" matches the announced Content-Length of 2, so the whole answer is read and the
    // connection can be kept.
    const std::string head =
        std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: ") + GetParam().value + "\r\n\r\nok";
    RawHttpPeer peer(rawhttp::Script({Answer({Send(head)})}));
    const int id = Open(peer);
    const Outcome first = Get(id, "/one");
    EXPECT_EQ(first.body, "ok");
    EXPECT_EQ(client.IsConnected(id), !GetParam().closes);
    if (GetParam().closes)
    {
        // On close, the peer must notice the client hanging up.
        EXPECT_TRUE(peer.waitForLog("connection 1 closed"));
        return;
    }
    const Outcome second = Get(id, "/two");
    EXPECT_EQ(second.body, "ok");
    // The second request arrives on the same connection; the peer logs it as request 1 of
    // connection 1.
    EXPECT_TRUE(peer.waitForLog("request 1 connection 1"));
    client.Disconnect(id);
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectionHeaderTest,
                         ::testing::Values(CloseRow{"Lower", "close", true},
                                           CloseRow{"Capital", "Close", false},
                                           CloseRow{"KeepAlive", "keep-alive", false}),
                         testsupport::RowName());

TEST_F(HttpClientRawTest, RedirectWithoutLocationIsHandedOver)
{
    RawHttpPeer peer(
        rawhttp::Script({Answer({Send("HTTP/1.1 301 Moved Permanently\r\nContent-Length: 3\r\n\r\nnot")})}));
    const int id = Open(peer);
    const Outcome outcome = Get(id, "/old");
    EXPECT_EQ(outcome.responseCalls, 1);
    EXPECT_EQ(outcome.status, 301);
    // The redirect's body is handed over as it came, since there is nowhere to go.
    EXPECT_EQ(outcome.body, "not");
    client.Disconnect(id);
}

// A redirect whose body does not come through still reaches the caller: the
// transaction used to end without any callback, which left its caller waiting.
TEST_F(HttpClientRawTest, RedirectThatFailsIsReportedOnce)
{
    // The answer announces 50 body bytes but sends only the 11 of "only a part", so reading the
    // body fails.
    const std::string head = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 50\r\n\r\nonly a part";
    struct Row
    {
        std::string last;
        HTTP::Error error;
        // the close must come before the time-out however slowly the peer runs
        std::uint32_t timeoutMs;
    };
    // Hold keeps the socket silent, and the 300 ms time-out gives kTimedOut. Close ends the
    // socket, which gives kUnknown under a 30 s time-out that cannot fire first.
    for (const Row& row :
         {Row{rawhttp::Hold(), HTTP::kTimedOut, 300}, Row{rawhttp::Close(), HTTP::kUnknown, 30000}})
    {
        HTTP::SetReceiveTimeoutMs(row.timeoutMs);
        RawHttpPeer peer(rawhttp::Script({Answer({Send(head), row.last})}));
        const int id = Open(peer);
        const Outcome outcome = Get(id, "/start");
        EXPECT_EQ(outcome.responseCalls, 1);
        EXPECT_EQ(outcome.error, HTTP::MakeError(row.error)) << outcome.error.message();
        EXPECT_EQ(outcome.status, 302);
        EXPECT_FALSE(client.IsConnected(id));
        // Neither case asked the peer for /next: a redirect whose body failed is not followed.
        EXPECT_EQ(peer.log().find("start GET /next"), std::string::npos);
    }
}

// Nobody listening, and a peer that accepts but never answers the TLS
// handshake: the redirect's connect is limited by the receive time-out (it
// used to wait for the silent peer for good).
TEST_F(HttpClientRawTest, RedirectToAHostThatCannotBeReachedReportsUnknownError)
{
    // The 300 ms limit also bounds the redirect's connect to the silent peer.
    HTTP::SetReceiveTimeoutMs(300);
    RawHttpPeer silent(rawhttp::Script({Answer({rawhttp::Hold()})}));
    // One location is a free loopback port with nobody listening, over plain HTTP. The other is
    // https to the peer that accepts but never answers the handshake.
    const std::string locations[] = {"http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) +
                                         "/x",
                                     "https://127.0.0.1:" + std::to_string(silent.port()) + "/x"};
    for (const std::string& location : locations)
    {
        RawHttpPeer peer(rawhttp::Script({Answer(
            {Send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n")})}));
        const int id = Open(peer);
        const Outcome outcome = Get(id, "/start");
        EXPECT_EQ(outcome.responseCalls, 1) << location;
        EXPECT_EQ(outcome.error, HTTP::MakeError(HTTP::kUnknown)) << location;
        // The caller gets a default response, not the 302. The original connection stays open
        // because the 302's zero-length body was read in full.
        EXPECT_EQ(outcome.status, 200);
        EXPECT_TRUE(outcome.headers.empty());
        EXPECT_TRUE(client.IsConnected(id));
        client.Disconnect(id);
    }
    EXPECT_TRUE(silent.waitForLog("connection 1 closed")) << "the client gave up and closed";
}

// An exception from a callback passes to the caller; the connection is
// closed and its socket reference given back (the socket used to stay open).
// The response time-out a request names holds for its own transaction:
// another transaction waits as long as the global time-out says.
TEST_F(HttpClientRawTest, AResponseTimeOutHoldsForItsOwnTransaction)
{
    testsupport::TempDir dir;
    // The peer's script stops after "first" until this file exists.
    const std::string go = dir.file("go");
    // "first" is 5 bytes and the 95 x's that follow make the announced 100.
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst"),
                                     WaitForFile(go), Send(std::string(95, 'x'))})}));
    // With the global limit at 60 s, only the request's own 300 ms can explain a finish under 30
    // s.
    HTTP::SetReceiveTimeoutMs(60000);
    const int id = Open(peer);
    std::error_code error;
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    client.ProcessTransaction(
        id,
        [](HTTPSClientRequest& request)
        {
            request.GetRequest().SetTarget("/slow");
            request.SetResponseTimeoutMs(300);
        },
        [&](const std::error_code&, HTTPSClientResponse& response)
        {
            std::ostringstream out;
            // Reads until the response reports not Ok, which here comes from the time-out after
            // the first 5 bytes.
            while (response.Ok())
                response.Read(out);
            body = out.str();
            error = response.Error();
        });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, HTTP::MakeError(HTTP::kTimedOut));
    EXPECT_EQ(body, "first");
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the global time-out held instead";
    EXPECT_FALSE(client.IsConnected(id));
    // Written last so the peer's script can finish and shut down.
    testsupport::writeFile(go, "go");
}

TEST_F(HttpClientRawTest, ACallbackThatThrowsClosesTheConnection)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    RawHttpPeer peer(rawhttp::Script({Answer({Send(ok)})}));
    // With true, the request callback throws before anything is sent. With false, the request goes
    // out and the response callback throws. Each pass opens a new connection to the same peer.
    for (const bool inRequest : {true, false})
    {
        const int id = Open(peer);
        EXPECT_THROW(client.ProcessTransaction(
                         id,
                         [inRequest](HTTPSClientRequest&)
                         {
                             if (inRequest)
                                 throw std::runtime_error("request callback failed");
                         },
                         [](const std::error_code&, HTTPSClientResponse&)
                         { throw std::runtime_error("response callback failed"); }),
                     std::runtime_error);
        EXPECT_FALSE(client.IsConnected(id));
    }
    EXPECT_TRUE(peer.waitForLog("connection 1 closed"));
    EXPECT_TRUE(peer.waitForLog("connection 2 closed"));
    // Connection 2 got a request before the response callback threw; connection 1, whose request
    // callback threw, is only checked for closing.
    EXPECT_NE(peer.log().find("request 0 connection 2"), std::string::npos) << peer.log();
}

TEST_F(HttpClientRawTest, RequestHeadIsAsSent)
{
    RawHttpPeer peer(rawhttp::Script({Answer({Send("HTTP/1.1 204 No Content\r\n\r\n")})}));
    // Connects by the name localhost, so the Host header sent carries that name.
    const int id = client.Connect(Address("localhost", static_cast<std::uint16_t>(peer.port()), 0), 2, -1);
    ASSERT_NE(id, 0);
    const Outcome outcome = Get(id, "/path?q=1");
    EXPECT_EQ(outcome.status, 204);
    ASSERT_TRUE(peer.waitForLog("end"));
    // The peer logs header names lower-cased. The request line must be followed directly by the
    // user-agent and then the host header, in that order.
    EXPECT_NE(peer.log().find(
                  "start GET /path?q=1 HTTP/1.1\nheader user-agent: ZTK nVorn\nheader host: localhost\n"),
              std::string::npos)
        << peer.log();
    EXPECT_TRUE(client.IsConnected(id)) << "a response without body leaves the connection usable";
    client.Disconnect(id);
}

} // namespace
