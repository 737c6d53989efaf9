#include "net/http/HTTP.h"
#include "net/thread/NetLog.h"
#include "net/thread/NetSettings.h"
#include "tests/net/http/http_client_test_support.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/EndsInTime.h"
#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

using namespace nVorn;
using namespace httptest;
using rawhttp::Answer;
using rawhttp::RawHttpPeer;
using rawhttp::Send;

namespace
{

// One submitted transaction: what its callbacks saw, and a latch its response
// callback counts down after `then` ran.
struct Tx
{
    Outcome outcome;
    Latch done;
    std::function<void(Tx&)> then;
};

class NetClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_nginx = new LoggingNginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    void TearDown() override { HTTP::SetReceiveTimeoutMs(30000); }

    // Queues `plan` on `handle`; the shared record outlives a dropped transaction.
    std::shared_ptr<Tx> Submit(int handle, RequestPlan plan, std::function<void(Tx&)> then = {},
                               bool* accepted = nullptr)
    {
        auto tx = std::make_shared<Tx>();
        tx->then = std::move(then);
        const bool ok = net.Submit(
            handle,
            [tx, plan](HTTPSClientRequest& request)
            {
                ++tx->outcome.requestCalls;
                writeRequest(request, plan);
            },
            [tx](const std::error_code& error, HTTPSClientResponse& response)
            {
                readResponse(error, response, tx->outcome);
                if (tx->then)
                    tx->then(*tx);
                tx->done.CountDown();
            });
        if (accepted)
            *accepted = ok;
        else
            EXPECT_TRUE(ok);
        return tx;
    }

    static RequestPlan Get(const std::string& target, const std::string& probe)
    {
        return {HTTPRequest::GET, target, {{"X-Probe", probe}}, ""};
    }

    static std::string Probe()
    {
        static int next = 0;
        return "n" + std::to_string(++next);
    }

    // Ends the net client, and with it every callback, when it goes; a test
    // declares it after the state its callbacks capture by reference, so that
    // state outlives them also when an ASSERT ends the test early.
    struct NetEnd
    {
        NetClientTest* test;
        ~NetEnd() { test->m_net.reset(); }
    };
    NetEnd EndNetFirst() { return NetEnd{this}; }

    static LoggingNginx* s_nginx;
    testsupport::ScopedTrustFile trust{testsupport::TestCertificates::instance().caFile()};
    std::unique_ptr<HTTPSNetClient> m_net = std::make_unique<HTTPSNetClient>();
    HTTPSNetClient& net = *m_net;
};

LoggingNginx* NetClientTest::s_nginx = nullptr;

TEST_F(NetClientTest, TransactionsOfAHandleRunInOrderOnOneConnection)
{
    const int handle = net.Connect(s_nginx->address(true));
    ASSERT_GE(handle, 0);
    const std::string probe = Probe();
    std::vector<int> order;
    std::mutex orderMutex;
    const auto end = EndNetFirst();
    auto note = [&](int n)
    {
        return [&, n](Tx&)
        {
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(n);
        };
    };
    auto first = Submit(handle, Get("/hello", probe), note(1));
    auto second = Submit(handle, Get("/r/next", probe), note(2));
    ASSERT_TRUE(second->done.WaitFor(1));
    ASSERT_TRUE(first->done.WaitFor(1));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(first->outcome.body, "hello");
    EXPECT_EQ(second->outcome.body, "next");
    EXPECT_EQ(first->outcome.thread, second->outcome.thread);
    EXPECT_NE(first->outcome.thread, std::this_thread::get_id());

    const auto lines = s_nginx->linesFor(probe, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].uri, "/hello");
    EXPECT_EQ(lines[1].connection, lines[0].connection);
    EXPECT_EQ(lines[1].connectionRequests, 2);
    net.Release(handle);
}

TEST_F(NetClientTest, AReleasedWorkerServesTheNextHandle)
{
    const int first = net.Connect(s_nginx->address(false));
    auto a = Submit(first, Get("/hello", Probe()));
    ASSERT_TRUE(a->done.WaitFor(1));
    net.Release(first);
    EXPECT_EQ(net.ActiveWorkers(), 0u);
    EXPECT_EQ(net.IdleWorkers(), 1u);

    const int second = net.Connect(s_nginx->address(true));
    EXPECT_GT(second, first) << "handles are never reused";
    EXPECT_EQ(net.IdleWorkers(), 0u);
    auto b = Submit(second, Get("/hello", Probe()));
    ASSERT_TRUE(b->done.WaitFor(1));
    EXPECT_EQ(b->outcome.body, "hello");
    EXPECT_EQ(b->outcome.thread, a->outcome.thread) << "the same worker thread";
    net.Release(second);
}

TEST_F(NetClientTest, ThirtyTwoHandlesAtMost)
{
    std::vector<int> handles;
    for (int i = 0; i < 32; ++i)
        handles.push_back(net.Connect(s_nginx->address(false)));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(handles[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(net.Connect(s_nginx->address(false)), -1);
    net.Release(handles[5]);
    EXPECT_EQ(net.Connect(s_nginx->address(false)), 32);
    EXPECT_EQ(net.Connect(s_nginx->address(false)), -1);
}

TEST_F(NetClientTest, SubmitNeedsAnActiveHandle)
{
    bool accepted = true;
    Submit(-1, Get("/hello", "x"), {}, &accepted);
    EXPECT_FALSE(accepted);
    Submit(7, Get("/hello", "x"), {}, &accepted);
    EXPECT_FALSE(accepted);
    const int handle = net.Connect(s_nginx->address(false));
    net.Release(handle);
    net.Release(handle);
    auto tx = Submit(handle, Get("/hello", "x"), {}, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(net.IdleWorkers(), 1u);
}

TEST_F(NetClientTest, ConnectFailureReachesTheResponseCallback)
{
    const int handle =
        net.Connect(Address("127.0.0.1", static_cast<std::uint16_t>(testsupport::freeLoopbackPort()), 0));
    auto tx = Submit(handle, Get("/hello", "x"));
    ASSERT_TRUE(tx->done.WaitFor(1));
    EXPECT_EQ(tx->outcome.requestCalls, 0);
    EXPECT_EQ(tx->outcome.responseCalls, 1);
    EXPECT_EQ(tx->outcome.error, HTTP::MakeError(HTTP::kUnknown));
    net.Release(handle);
}

TEST_F(NetClientTest, ReleaseDropsWaitingTransactions)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // /slow is answered once the release is done, however long that takes
    testsupport::TempDir flags;
    RawHttpPeer peer(Routes({{"/slow", Answer({rawhttp::WaitForFile(flags.file("released")), Send(ok)})},
                             {"/second", Answer({Send(ok)})},
                             {"/third", Answer({Send(ok)})}}));
    const Address endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0);
    const int handle = net.Connect(endpoint);
    auto slow = Submit(handle, Get("/slow", "s"));
    auto waiting = Submit(handle, Get("/second", "s"));
    ASSERT_TRUE(peer.waitForLog("start GET /slow"));
    net.Release(handle);

    // the worker goes to the next handle; its transaction runs after the slow one
    const int next = net.Connect(endpoint);
    auto third = Submit(next, Get("/third", "s"));
    testsupport::writeFile(flags.file("released"), "");
    ASSERT_TRUE(third->done.WaitFor(1));
    EXPECT_EQ(third->outcome.body, "ok");
    EXPECT_EQ(slow->outcome.responseCalls, 0) << "cancelled while it ran";
    EXPECT_EQ(waiting->outcome.requestCalls, 0);
    EXPECT_EQ(waiting->outcome.responseCalls, 0);
    const std::string log = peer.log();
    EXPECT_EQ(log.find("GET /second"), std::string::npos);
    EXPECT_NE(log.find("request 1 connection 2\nstart GET /third"), std::string::npos)
        << "the next handle gets a connection of its own\n"
        << log;
    net.Release(next);
}

// The account login: a chunked JSON POST whose response callback queues the
// next request on its own handle; that one's callback releases the handle.
TEST_F(NetClientTest, CallbacksSubmitAndReleaseOnTheirOwnHandle)
{
    const int handle = net.Connect(s_nginx->address(true));
    const std::string probe = Probe();
    const std::string json = "{\"password\":\"not-a-real-one\",\"username\":\"pilot@example.invalid\"}";
    std::shared_ptr<Tx> user;
    Latch chained;
    const auto end = EndNetFirst();
    auto login = Submit(
        handle,
        {HTTPRequest::POST, "/sessions", {{"X-Probe", probe}, {"Content-Type", "application/json"}}, json},
        [&](Tx&)
        {
            user = Submit(handle, Get("/sessions/s1/user", probe), [&](Tx&) { net.Release(handle); });
            chained.CountDown();
        });
    ASSERT_TRUE(login->done.WaitFor(1));
    ASSERT_TRUE(chained.WaitFor(1));
    ASSERT_TRUE(user->done.WaitFor(1));
    EXPECT_EQ(login->outcome.body, "{\"publicId\":\"p1\",\"privateId\":\"s1\"}");
    EXPECT_EQ(user->outcome.body, "{\"id\":\"u1\"}");
    EXPECT_TRUE(testsupport::waitUntil([&] { return net.IdleWorkers() == 1; }));
    EXPECT_EQ(net.ActiveWorkers(), 0u);
    bool accepted = true;
    Submit(handle, Get("/hello", probe), {}, &accepted);
    EXPECT_FALSE(accepted);

    std::vector<LogLine> lines;
    for (const auto& line : s_nginx->linesFor(probe, 3))
        if (line.uri != "/session-sink")
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].uri, "/sessions");
    EXPECT_EQ(lines[0].transferEncoding, "chunked");
    EXPECT_EQ(sha256Hex(testsupport::readFile(lines[0].bodyFile)), sha256Hex(json));
    EXPECT_EQ(lines[1].uri, "/sessions/s1/user");
    EXPECT_EQ(lines[1].connection, lines[0].connection);
}

// A callback releasing its own handle while another thread submits to that
// handle: the outside submit must not wait for the callback to end (it held
// the net client's lock while waiting, and the release in the callback waited
// for that lock in turn).
TEST_F(NetClientTest, OutsideSubmitDoesNotWaitForARunningCallback)
{
    const int handle = net.Connect(s_nginx->address(false));
    Latch entered;
    Latch submitted;
    std::atomic<bool> submitSeenInCallback{false};
    std::shared_ptr<Tx> outside;
    bool accepted = false;
    const auto end = EndNetFirst();
    auto running = Submit(handle, Get("/hello", "d"),
                          [&](Tx&)
                          {
                              entered.CountDown();
                              submitSeenInCallback = submitted.WaitFor(1, std::chrono::seconds(5));
                              net.Release(handle);
                          });
    ASSERT_TRUE(entered.WaitFor(1));
    std::thread other(
        [&]
        {
            outside = Submit(handle, Get("/r/next", "d"), {}, &accepted);
            submitted.CountDown();
        });
    other.join();
    ASSERT_TRUE(running->done.WaitFor(1));
    EXPECT_TRUE(submitSeenInCallback);
    EXPECT_TRUE(accepted);

    // the release dropped what the other thread queued
    const int next = net.Connect(s_nginx->address(false));
    auto after = Submit(next, Get("/hello", "d"));
    ASSERT_TRUE(after->done.WaitFor(1));
    EXPECT_EQ(outside->outcome.requestCalls, 0);
    EXPECT_EQ(outside->outcome.responseCalls, 0);
    net.Release(next);
}

// Releasing one handle used to raise an abort flag shared by all workers: a
// transaction of another handle that needed no new connect then ran without
// its callbacks, and its caller never heard back.
TEST_F(NetClientTest, ReleasingOneHandleLeavesTheOthersAlone)
{
    const int kept = net.Connect(s_nginx->address(false));
    const int released = net.Connect(s_nginx->address(false));
    auto a = Submit(kept, Get("/hello", "k"));
    auto b = Submit(released, Get("/hello", "k"));
    ASSERT_TRUE(a->done.WaitFor(1));
    ASSERT_TRUE(b->done.WaitFor(1));
    net.Release(released);
    auto again = Submit(kept, Get("/r/next", "k"));
    ASSERT_TRUE(again->done.WaitFor(1));
    EXPECT_EQ(again->outcome.requestCalls, 1);
    EXPECT_EQ(again->outcome.body, "next");
    net.Release(kept);
}

// A callback that releases its handle and connects elsewhere gets its own
// worker back: what it submits goes to the new endpoint, not over the old
// handle's connection.
TEST_F(NetClientTest, WorkerReusedFromItsOwnCallbackTalksToTheNewEndpoint)
{
    const int handle = net.Connect(s_nginx->address(false));
    const std::string before = Probe();
    const std::string after = Probe();
    std::shared_ptr<Tx> moved;
    Latch chained;
    const auto end = EndNetFirst();
    auto first = Submit(handle, Get("/hello", before),
                        [&](Tx&)
                        {
                            net.Release(handle);
                            const int next = net.Connect(s_nginx->address(true));
                            moved =
                                Submit(next, Get("/r/next", after), [&, next](Tx&) { net.Release(next); });
                            chained.CountDown();
                        });
    ASSERT_TRUE(chained.WaitFor(1));
    ASSERT_TRUE(moved->done.WaitFor(1));
    EXPECT_EQ(moved->outcome.body, "next");
    EXPECT_EQ(moved->outcome.thread, first->outcome.thread);
    const auto old = s_nginx->linesFor(before);
    const auto now = s_nginx->linesFor(after);
    ASSERT_EQ(old.size(), 1u);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(old[0].serverPort, s_nginx->port(false));
    EXPECT_EQ(now[0].serverPort, s_nginx->port(true));
}

// A connection the server closes while its worker waits is replaced by one
// of the worker's own. Connection ids are socket handles: a connection another
// worker opened meanwhile may carry the number the closed one had, and used to
// be taken over, two workers then sharing one connection.
TEST_F(NetClientTest, ConnectionClosedWhileIdleIsReplacedNeverBorrowed)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    RawHttpPeer peer(
        Routes({{"/a1", Answer({Send(ok), rawhttp::Pause(0.2), rawhttp::Close()})}}, Answer({Send(ok)})));
    const Address endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0);
    auto run = [&](int handle, const std::string& target)
    {
        auto tx = Submit(handle, Get(target, "c"));
        EXPECT_TRUE(tx->done.WaitFor(1));
        EXPECT_EQ(tx->outcome.body, "ok") << target;
    };
    auto connectionOf = [&](const std::string& target)
    {
        const std::string log = peer.log();
        const auto at = log.find("start GET " + target + " ");
        const auto line = log.rfind("request ", at);
        return at == std::string::npos ? std::string() : log.substr(line, at - line);
    };
    const int a = net.Connect(endpoint);
    run(a, "/a1");
    ASSERT_TRUE(peer.waitForLog("connection 1 closed"));
    // the client retires it, while the idle worker still holds its id
    ASSERT_TRUE(testsupport::waitUntil([&] { return net.GetClient().ConnectionCount() == 0; }));
    // later connections take the lowest free handle numbers
    const int c = net.Connect(endpoint);
    run(c, "/c");
    const int d = net.Connect(endpoint);
    run(d, "/d");
    run(a, "/a2");
    run(d, "/d2");
    const std::string dConnection = connectionOf("/d").substr(connectionOf("/d").find(" connection"));
    EXPECT_EQ(connectionOf("/d2").substr(connectionOf("/d2").find(" connection")), dConnection);
    EXPECT_EQ(connectionOf("/a2").find(dConnection), std::string::npos) << peer.log();
    EXPECT_EQ(connectionOf("/a2").find(" connection 1\n"), std::string::npos);
    net.Release(a);
    net.Release(c);
    net.Release(d);
}

TEST_F(NetClientTest, ABodyLeftUnreadDoesNotSpoilTheNextTransaction)
{
    const int handle = net.Connect(s_nginx->address(true));
    ASSERT_TRUE(net.Submit(
        handle, [](HTTPSClientRequest& r) { r.GetRequest().SetTarget("/hello"); }, nullptr));
    auto next = Submit(handle, Get("/r/next", "u"));
    ASSERT_TRUE(next->done.WaitFor(1));
    EXPECT_FALSE(next->outcome.error) << next->outcome.error.message();
    EXPECT_EQ(next->outcome.status, 200);
    EXPECT_EQ(next->outcome.body, "next");
    net.Release(handle);
}

// Runs `work` on a thread of its own and says whether it ended within
// `limit`; a stuck one is left behind rather than hang the run (so it owns
// what it uses, or the test waits for it some other way).
template <class Work> bool EndsOnItsOwn(Work work, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return testsupport::endsInTime(std::move(work), limit);
}

TEST_F(NetClientTest, DestructionStopsBusyAndIdleWorkers)
{
    HTTP::SetReceiveTimeoutMs(300);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    testsupport::TempDir flags;
    // the busy handle's first transaction is answered once the destruction has begun
    RawHttpPeer peer(rawhttp::Script(
        {Answer({rawhttp::Hold()}), Answer({rawhttp::WaitForFile(flags.file("destroying")), Send(ok)})}));
    const Address endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0);
    std::atomic<int> calls{0};
    auto doomed = std::make_unique<HTTPSNetClient>();
    auto count = [&](const std::error_code&, HTTPSClientResponse&) { ++calls; };
    const int idle = doomed->Connect(endpoint);
    const int busy = doomed->Connect(endpoint);
    ASSERT_TRUE(doomed->Submit(idle, nullptr, count));
    ASSERT_TRUE(peer.waitForLog("request 0"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return calls.load() == 1; })) << "a time-out is reported";
    doomed->Release(idle);
    HTTP::SetReceiveTimeoutMs(30000);
    ASSERT_TRUE(doomed->Submit(busy, nullptr, count));
    ASSERT_TRUE(doomed->Submit(busy, nullptr, count));
    ASSERT_TRUE(peer.waitForLog("request 1"));

    // The client outlives the workers, which wait for the peer. A worker's
    // cancel raises its abort flag (cleared by the busy worker's connect
    // since the release); the destruction cancels the active workers first.
    auto& client = doomed->GetClient();
    std::thread signaller(
        [&]
        {
            testsupport::waitUntil([&] { return client.IsInUse(); }, std::chrono::seconds(20));
            testsupport::writeFile(flags.file("destroying"), "");
        });
    EXPECT_TRUE(EndsOnItsOwn([&] { doomed.reset(); }));
    signaller.join();
    EXPECT_EQ(calls.load(), 1) << "callbacks of a stopped net client are not called";
}

// A peer that accepts and never answers the TLS handshake used to hold the
// worker for good: its transaction never ended and the net client could not
// be destroyed.
TEST_F(NetClientTest, SilentTlsPeerFailsTheConnectInTime)
{
    HTTP::SetReceiveTimeoutMs(300);
    RawHttpPeer silent(rawhttp::Script({Answer({rawhttp::Hold()})}));
    auto doomed = std::make_unique<HTTPSNetClient>();
    const int handle = doomed->Connect(Address("127.0.0.1", static_cast<std::uint16_t>(silent.port()), 1));
    auto tx = std::make_shared<Tx>();
    ASSERT_TRUE(doomed->Submit(handle, nullptr,
                               [tx](const std::error_code& error, HTTPSClientResponse& response)
                               {
                                   readResponse(error, response, tx->outcome);
                                   tx->done.CountDown();
                               }));
    EXPECT_TRUE(tx->done.WaitFor(1));
    EXPECT_EQ(tx->outcome.error, HTTP::MakeError(HTTP::kUnknown));
    EXPECT_EQ(silent.log().find("request"), std::string::npos);
    // and one still connecting when the net client goes does not keep it
    ASSERT_TRUE(doomed->Submit(handle, nullptr, nullptr));
    ASSERT_TRUE(silent.waitForLog("connection 2 open"));
    EXPECT_TRUE(EndsOnItsOwn([&] { doomed.reset(); }));
}

// A transaction whose peer accepted the connection and then stays silent,
// waiting for the answer to its request or in the TLS handshake, is cut off
// with its connection when the net client goes or its handle is released:
// that takes moments, not the 30 s of the receive or connect time-out. Its
// callback is not called, or once with a transport error.
struct CutOffRow
{
    const char* name;
    const char* peerCertificate; // the silent peer's TLS certificate; "" for a plain peer
    int mode;                    // of the client's address: 0 plain, 1 TLS
    const char* reached;         // in the peer's log once the transaction waits
    bool destroy;                // destroy the net client, else release the handle
};

TEST_F(NetClientTest, ASilentPeerDoesNotHoldACancelledTransaction)
{
    const CutOffRow rows[] = {
        {"answer over TLS, destroyed", "server", 1, "request 0 connection 1", true},
        {"answer over TLS, released", "server", 1, "request 0 connection 1", false},
        {"plain answer, destroyed", "", 0, "request 0 connection 1", true},
        {"plain answer, released", "", 0, "request 0 connection 1", false},
        {"TLS handshake, destroyed", "", 1, "connection 1 open", true},
        {"TLS handshake, released", "", 1, "connection 1 open", false},
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const auto limit = std::chrono::seconds(5);
    for (const CutOffRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        HTTP::SetReceiveTimeoutMs(30000);
        RawHttpPeer silent(rawhttp::Script({Answer({rawhttp::Hold()})}), row.peerCertificate);
        RawHttpPeer answering(rawhttp::Script({Answer({Send(ok)})}));
        auto doomed = std::make_unique<HTTPSNetClient>();
        const int handle =
            doomed->Connect(Address("127.0.0.1", static_cast<std::uint16_t>(silent.port()), row.mode));
        auto cut = std::make_shared<Tx>();
        ASSERT_TRUE(doomed->Submit(
            handle, [](HTTPSClientRequest& request) { request.GetRequest().SetTarget("/silent"); },
            [cut](const std::error_code& error, HTTPSClientResponse& response)
            { readResponse(error, response, cut->outcome); }));
        ASSERT_TRUE(silent.waitForLog(row.reached));

        bool ended = false;
        if (row.destroy)
            ended = EndsOnItsOwn([net = std::move(doomed)]() mutable { net.reset(); }, limit);
        else
        {
            doomed->Release(handle);
            // the released worker is free at once for the next handle
            const int next =
                doomed->Connect(Address("127.0.0.1", static_cast<std::uint16_t>(answering.port()), 0));
            EXPECT_EQ(doomed->IdleWorkers(), 0u) << "the same worker serves it";
            auto after = std::make_shared<Tx>();
            ASSERT_TRUE(doomed->Submit(next, nullptr,
                                       [after](const std::error_code& error, HTTPSClientResponse& response)
                                       {
                                           readResponse(error, response, after->outcome);
                                           after->done.CountDown();
                                       }));
            ended = after->done.WaitFor(1, limit);
            EXPECT_TRUE(ended) << "the worker waited for the silent peer";
            if (ended)
            {
                EXPECT_EQ(after->outcome.body, "ok");
            }
            EXPECT_TRUE(EndsOnItsOwn([net = std::move(doomed)]() mutable { net.reset(); }, limit));
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return silent.log().find("connection 1 closed") != std::string::npos; }, limit))
            << "the connection is closed, not left open\n"
            << silent.log();
        // the worker is done with it once it went on or was stopped
        if (ended)
        {
            EXPECT_LE(cut->outcome.responseCalls, 1);
            if (cut->outcome.responseCalls == 1)
            {
                EXPECT_EQ(cut->outcome.error, HTTP::MakeError(HTTP::kUnknown));
            }
        }
    }
}

// The captures of dropped callbacks are destroyed after the release let go
// of the net client's lock: a destructor that waits for another thread using
// the net client used to wait for good.
TEST_F(NetClientTest, DroppedCallbacksAreDestroyedOutsideTheLock)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    testsupport::TempDir flags;
    RawHttpPeer peer(Routes({{"/slow", Answer({rawhttp::WaitForFile(flags.file("released")), Send(ok)})}},
                            Answer({Send(ok)})));
    const Address endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0);
    // Its destructor waits (bounded) for another thread to ask the net client something.
    struct AsksTheNetClient
    {
        AsksTheNetClient(HTTPSNetClient& n, std::shared_ptr<std::atomic<int>> a)
            : net(n), answered(std::move(a))
        {
        }
        ~AsksTheNetClient()
        {
            auto asked = std::make_shared<Latch>();
            HTTPSNetClient* client = &net;
            std::thread(
                [client, asked]
                {
                    client->ActiveWorkers();
                    asked->CountDown();
                })
                .detach();
            if (asked->WaitFor(1, std::chrono::seconds(20)))
                ++*answered;
        }
        HTTPSNetClient& net;
        std::shared_ptr<std::atomic<int>> answered;
    };
    auto answered = std::make_shared<std::atomic<int>>(0);
    const int handle = net.Connect(endpoint);
    auto slow = Submit(handle, Get("/slow", "l"));
    {
        auto asks = std::make_shared<AsksTheNetClient>(net, answered);
        ASSERT_TRUE(net.Submit(
            handle, [asks](HTTPSClientRequest&) {}, [asks](const std::error_code&, HTTPSClientResponse&) {}));
    }
    ASSERT_TRUE(peer.waitForLog("start GET /slow"));
    net.Release(handle);
    testsupport::writeFile(flags.file("released"), "");
    EXPECT_EQ(answered->load(), 1);
}

// A callback that throws loses its own transaction only: its connection is
// closed and the worker goes on with the next one.
TEST_F(NetClientTest, ACallbackThatThrowsLeavesTheWorkerRunning)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    RawHttpPeer peer(rawhttp::Script({Answer({Send(ok)})}));
    const Address endpoint("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 0);
    const int handle = net.Connect(endpoint);
    for (const bool inRequest : {true, false})
    {
        ASSERT_TRUE(net.Submit(
            handle,
            [inRequest](HTTPSClientRequest& request)
            {
                request.GetRequest().SetTarget("/throws");
                if (inRequest)
                    throw std::runtime_error("request callback failed");
            },
            [](const std::error_code&, HTTPSClientResponse&)
            { throw std::runtime_error("response callback failed"); }));
        auto next = Submit(handle, Get("/next", "t"));
        ASSERT_TRUE(next->done.WaitFor(1));
        EXPECT_EQ(next->outcome.body, "ok");
    }
    // each thrown transaction's connection was closed, not left open or kept
    EXPECT_TRUE(peer.waitForLog("connection 1 closed"));
    EXPECT_TRUE(peer.waitForLog("connection 2 closed"));
    const std::string log = peer.log();
    EXPECT_NE(log.find("request 0 connection 2\nstart GET /next"), std::string::npos) << log;
    EXPECT_NE(log.find("request 1 connection 2\nstart GET /throws"), std::string::npos) << log;
    EXPECT_NE(log.find("request 2 connection 3\nstart GET /next"), std::string::npos) << log;
    net.Release(handle);
}

// With network logging on, connect says how it chose its worker.
class NetClientLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char cwd[4096] = {};
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_previous = cwd;
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
        tVorn::NetLog::Instance().CloseAll();
        tVorn::NetSettings::Instance().SetLogMask(tVorn::NetSettings::kNetChannel);
        ASSERT_TRUE(tVorn::NetLog::Instance().OpenGlobalLogs(tVorn::NetSettings::kNetChannel));
    }
    void TearDown() override
    {
        tVorn::NetLog::Instance().CloseAll();
        tVorn::NetSettings::Instance().SetLogMask(0);
        EXPECT_EQ(chdir(m_previous.c_str()), 0);
    }

    std::string Log() const { return testsupport::readFile(m_dir.file("nv_net_global.msg")); }

    testsupport::TempDir m_dir;
    std::string m_previous;
};

TEST_F(NetClientLogTest, ConnectLogsItsWorkerChoice)
{
    HTTPSNetClient net;
    const int first = net.Connect(Address(0x7F000001, 8443, 1));
    net.Release(first);
    EXPECT_EQ(net.Connect(Address(0x7F000001, 8443, 1)), first + 1);
    const std::string log = Log();
    EXPECT_NE(
        log.find(" NetClient \"Connecting\" to 127.0.0.1:8443.  Actual transport level connection occurs "
                 "in worker thread.\n"),
        std::string::npos)
        << log;
    const auto created = log.find("NetClient found no available worker so creating a new one.");
    const auto reused = log.find("NetClient found available worker already created.");
    EXPECT_NE(created, std::string::npos);
    EXPECT_NE(reused, std::string::npos);
    EXPECT_LT(created, reused);
}

} // namespace
