/*
 * Tests the TCP client and server templates built for Packet with TLS_Encryption and no
 * compression. The peers are local helpers: Python scripts that hold, answer, send and close, or
 * exchange data, and an nginx server with a plain and a TLS port. A connection is addressed by the
 * integer id Connect returns, which is 0 on failure. GetSocket takes a reference on its socket and
 * ReleaseSocket gives it back, and the close cases rely on that pairing to tell an immediate close
 * from one deferred to the last release. Other cases cover the error category, connect forms and
 * failures, the 256-reference and 30-connection limits, certificate checks, 64 MiB transfers with
 * and without a receive thread, and the server's accept filter.
 */
#include "net/transport/Compression.h"
#include "net/transport/Packet.h"
#include "net/transport/TCPClient.h"
#include "net/transport/TCPErrorCategory.h"
#include "net/transport/TLS_Encryption.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <openssl/evp.h>
#include <random>
#include <sstream>
#include <thread>

using namespace nVorn;
using testsupport::TestCertificates;

namespace
{

using TlsClient = TCPClient<Packet, TLS_Encryption, NoCompression>;
using TcpServer = TCP<Packet, TLS_Encryption, NoCompression>;

constexpr std::uint32_t kLoopback = 0x7F000001;
// Limit in milliseconds for reads and data waits, so a peer that misbehaves fails a case after ten
// seconds instead of hanging it.
constexpr std::uint32_t kWaitMs = 10000;
// for state the client's threads change in their own time
constexpr std::chrono::milliseconds kWaitLimit(kWaitMs);

using testsupport::sha256Hex;
using testsupport::waitUntil;

// Reads up to and including the next newline on connection `id`: at most 1024 bytes, waiting up to
// kWaitMs. Whatever arrived is returned, so a missing line shows as a mismatch rather than a hang.
std::string readLine(TlsClient& client, int id)
{
    std::ostringstream out;
    client.ReceiveUntil(id, out, "\n", kWaitMs, 1024);
    return out.str();
}

// The id is gone from the client. A GetSocket that found it took a reference;
// leaving that held kept the socket (and its receive thread) alive past the
// client, which ThreadSanitizer reported as a thread leak.
bool isRetired(TlsClient& client, int id)
{
    if (client.IsConnected(id))
        return false;
    TlsClient::SocketType* socket = client.GetSocket(id);
    client.ReleaseSocket(socket);
    // Only a lookup that also fails counts as retired. An id that is no longer connected but still
    // has its socket registered returns false.
    return socket == nullptr;
}

struct CodeRow
{
    int code;
    const char* message;
};

class TcpErrorCategoryTest : public ::testing::TestWithParam<CodeRow>
{
};

// Each code takes its message from the TCP category. It compares equal to a condition of the same
// value in that category but not to one in the generic category.
TEST_P(TcpErrorCategoryTest, MessageAndConditionOfEachCode)
{
    const std::error_code code(GetParam().code, tcp_error_category());
    EXPECT_STREQ(code.category().name(), "TCP");
    EXPECT_EQ(code.message(), GetParam().message);
    EXPECT_EQ(code, std::error_condition(GetParam().code, tcp_error_category()));
    EXPECT_NE(code, std::error_condition(GetParam().code, std::generic_category()));
}

// 7, outside 0 to 3, yields "Unknown Error". The lambda names each instance after its code, as in
// code_7.
INSTANTIATE_TEST_SUITE_P(Codes, TcpErrorCategoryTest,
                         ::testing::Values(CodeRow{0, "Success"},
                                           CodeRow{1, "Connection Closed By Local Host"},
                                           CodeRow{2, "Connection Closed By Remote Host"},
                                           CodeRow{3, "Data Transfer Timed Out"},
                                           CodeRow{7, "Unknown Error"}),
                         [](const auto& info) { return "code_" + std::to_string(info.param.code); });

TEST(TcpClientTest, RefusedPortGivesNoConnection)
{
    TlsClient client;
    // Nothing listens on the free port, so the connect is refused. With -1, meaning no time-out,
    // no id is issued and nothing is registered.
    EXPECT_EQ(client.Connect(kLoopback, static_cast<std::uint16_t>(testsupport::freeLoopbackPort()), 0, -1),
              0);
    EXPECT_EQ(client.GetLastError(), "The attempt to connect was forcefully rejected.");
    EXPECT_EQ(client.ConnectionCount(), 0u);
}

// With a time-out the original form only looked at select(), which reports a
// refused socket as writable: the failure came back as a connection.
TEST(TcpClientTest, RefusedPortWithTimeoutGivesNoConnection)
{
    TlsClient client;
    // With a five-second time-out the refusal must still give 0, the same message and no
    // registered connection.
    EXPECT_EQ(client.Connect(kLoopback, static_cast<std::uint16_t>(testsupport::freeLoopbackPort()), 0, 5),
              0);
    EXPECT_EQ(client.GetLastError(), "The attempt to connect was forcefully rejected.");
    EXPECT_EQ(client.ConnectionCount(), 0u);
}

TEST(TcpClientTest, ConnectWithTimeOutsReachesThePeer)
{
    // a time-out of 0 once became a 1 ms limit on the connect itself
    TlsClient client;
    // Each pass uses a fresh peer. Both a zero and a five-second time-out must yield an id that
    // Disconnect then closes.
    for (const int timeoutSeconds : {0, 5})
    {
        testsupport::PythonPeer peer("hold"); // serves one connection
        const int id = client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 0, timeoutSeconds);
        EXPECT_GT(id, 0) << "time-out " << timeoutSeconds << ": " << client.GetLastError();
        if (id > 0)
        {
            EXPECT_TRUE(client.Disconnect(id)) << "time-out " << timeoutSeconds;
        }
    }
}

TEST(TcpClientTest, UnknownIdsAndModesAreRefused)
{
    testsupport::PythonPeer peer("hold");
    TlsClient client;
    // Mode 7 is not accepted by the client, so the connect returns 0 and nothing is registered.
    EXPECT_EQ(client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 7, -1), 0);
    EXPECT_EQ(client.ConnectionCount(), 0u);
    // 12345 is never issued, so every call by that id fails: CloseSocket answers below 1, and
    // WaitForTCPData(0) finds no connection (-1).
    EXPECT_LT(client.CloseSocket(12345), 1);
    EXPECT_FALSE(client.Disconnect(12345));
    EXPECT_EQ(client.WaitForTCPData(0), -1);
    Packet packet;
    EXPECT_EQ(client.ReceivePacket(packet, 12345), -1);
    EXPECT_FALSE(client.SendPacket(packet, 12345));
    EXPECT_FALSE(client.IsConnected(12345));
    // The .invalid top-level domain never resolves, so the lookup fails. The bare "localhost" form
    // has no port and is refused as well.
    EXPECT_EQ(client.Connect("no-such-host.invalid", 80, 0, -1), 0);
    EXPECT_EQ(client.Connect(std::string("localhost"), 0, -1), 0) << "no port";
}

struct FormRow : testsupport::Row
{
    // Makes a connection in one of Connect's forms to the given loopback port and returns its id.
    std::function<int(TlsClient&, std::uint16_t)> connect;
};

class TcpConnectFormTest : public ::testing::TestWithParam<FormRow>
{
};

TEST_P(TcpConnectFormTest, ReachesTheLoopbackPeer)
{
    // The "info" peer answers with the address and port it saw the client come from.
    testsupport::PythonPeer peer("info");
    TlsClient client;
    const int id = GetParam().connect(client, static_cast<std::uint16_t>(peer.port()));
    ASSERT_GT(id, 0) << client.GetLastError();
    EXPECT_EQ(client.GetLastError(), "");
    // the peer tells the address and port it saw us come from
    {
        TlsClient::SocketType* socket = client.GetSocket(id);
        ASSERT_NE(socket, nullptr);
        sockaddr_in local{};
        socklen_t size = sizeof local;
        // getsockname reports the port the kernel chose; the socket's own local address must agree
        // with it and with 127.0.0.1.
        getsockname(socket->GetHandle(), reinterpret_cast<sockaddr*>(&local), &size);
        const std::string expected = "127.0.0.1 " + std::to_string(ntohs(local.sin_port)) + "\n";
        // the local address was read before connect, when the port was still 0
        EXPECT_EQ(socket->GetLocalAddress().GetPort(), ntohs(local.sin_port));
        EXPECT_NE(socket->GetLocalAddress().GetPort(), 0);
        EXPECT_EQ(socket->GetLocalAddress().GetIPv4(), kLoopback);
        // The reference is given back before readLine, which looks the socket up by id on its own.
        client.ReleaseSocket(socket);
        EXPECT_EQ(readLine(client, id), expected);
    }
    // The peer closed after answering and its data is read: the connection
    // thread retires the id by itself, so Disconnect finds nothing. Asserting
    // either outcome without waiting made this flaky under ctest -j2.
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_TRUE(waitUntil([&] { return isRetired(client, id); }, kWaitLimit));
    // With the id retired, Disconnect finds nothing and returns false.
    EXPECT_FALSE(client.Disconnect(id));
}

// Five forms of Connect must reach the same peer: a numeric address, a host name, dotted text, a
// "host:port" string, and an Address with a five-second time-out.
INSTANTIATE_TEST_SUITE_P(
    Forms, TcpConnectFormTest,
    ::testing::Values(FormRow{"ipv4_address", [](TlsClient& c, std::uint16_t port)
                              { return c.Connect(kLoopback, port, 0, -1); }},
                      FormRow{"host_name_localhost", [](TlsClient& c, std::uint16_t port)
                              { return c.Connect(std::string("localhost"), port, 0, -1); }},
                      FormRow{"dotted_text", [](TlsClient& c, std::uint16_t port)
                              { return c.Connect("127.0.0.1", port, 0, -1); }},
                      FormRow{"host_and_port", [](TlsClient& c, std::uint16_t port)
                              { return c.Connect("localhost:" + std::to_string(port), 0, -1); }},
                      FormRow{"address_with_timeout", [](TlsClient& c, std::uint16_t port)
                              { return c.Connect(Address("localhost", port, 0), 2, 5); }}),
    testsupport::RowName());

// A reply followed at once by the close used to be lost: the connection
// thread dropped the socket as soon as the peer was gone. Such a peer also
// hung Connect, whose thread start missed the receive thread's quick end.
TEST(TcpClientTest, DataOfAPeerThatClosedStaysReadable)
{
    // The peer sends one line and closes at once, so the close can reach the client before the
    // line is read.
    testsupport::PythonPeer peer("send-close", "last words\n");
    TlsClient client;
    const int id = client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 0, -1);
    ASSERT_GT(id, 0);
    EXPECT_EQ(peer.wait(), 0);
    // WaitForTCPData returns the id of a connection with data waiting, here the only one.
    EXPECT_EQ(client.WaitForTCPData(kWaitMs), id);
    {
        TlsClient::SocketType* socket = client.GetSocket(id);
        ASSERT_NE(socket, nullptr);
        // The receive side sees the close while the line is still queued, and readLine below must
        // still get it.
        EXPECT_TRUE(waitUntil([&] { return !socket->IsRecvConnected(); }, kWaitLimit));
        client.ReleaseSocket(socket);
    }
    EXPECT_EQ(readLine(client, id), "last words\n");
    // once read, the connection thread retires the id by itself
    EXPECT_TRUE(waitUntil([&] { return isRetired(client, id); }, kWaitLimit));
}

TEST(TcpClientTest, RestOfATakenPacketStaysReadableAfterThePeerCloses)
{
    // The connection thread used to retire a peer-closed id as soon as the
    // queue was empty, dropping what a delimiter read left of the packet it had
    // taken: the second line below was lost.
    testsupport::PythonPeer peer("send-close", "first line\nsecond line\n");
    TlsClient client;
    const int id = client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 0, -1);
    ASSERT_GT(id, 0);
    EXPECT_EQ(peer.wait(), 0);
    EXPECT_EQ(client.WaitForTCPData(kWaitMs), id);
    // Only the first line is consumed. The rest must stay readable although the peer is gone.
    EXPECT_EQ(readLine(client, id), "first line\n");
    // A round of the connection thread passes before the next read: it
    // retires a second connection, whose peer closed without a byte, in the
    // same sweep that looks at the first one again.
    testsupport::PythonPeer closer("accept-close");
    const int other = client.Connect(kLoopback, static_cast<std::uint16_t>(closer.port()), 0, -1);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(waitUntil([&] { return isRetired(client, other); }, kWaitLimit));
    // The rest of the taken packet must survive that pass; once it is read, the id retires.
    EXPECT_EQ(readLine(client, id), "second line\n");
    EXPECT_TRUE(waitUntil([&] { return isRetired(client, id); }, kWaitLimit));
}

TEST(TcpClientTest, CloseWhileAnotherThreadHoldsTheSocketIsDeferred)
{
    testsupport::PythonPeer peer("hold");
    TlsClient client;
    const int id = client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 0, -1);
    ASSERT_GT(id, 0);
    // This reference is what turns the CloseSocket below into a deferred close.
    TlsClient::SocketType* socket = client.GetSocket(id);
    ASSERT_NE(socket, nullptr);
    // the answer used to be "closed" although the reference kept the socket open
    EXPECT_EQ(client.CloseSocket(id), kCloseDeferred);
    // further lookups destroy finished sockets, but not this one while it is held
    EXPECT_EQ(client.GetSocket(id), nullptr);
    EXPECT_FALSE(socket->IsClosed());
    EXPECT_TRUE(socket->IsClosing());
    client.ReleaseSocket(socket); // the last reference closes it
    EXPECT_EQ(client.GetSocket(id), nullptr);
    EXPECT_EQ(peer.wait(), 0) << "the peer saw the close";
}

// The three calls that can end a connection by its id.
enum class CloseCall
{
    CloseSocket,
    Disconnect,
    Reconnect
};

struct CloseRow : testsupport::Row
{
    CloseCall call;
    bool held; // by another reference while the call runs
};

class TcpCloseCallTest : public ::testing::TestWithParam<CloseRow>
{
};

// Disconnect returns true only when the close happens at once, and CloseSocket reports the same
// through kClosedNow or kCloseDeferred. A held handle stays open, marked closing, until its
// release.
TEST_P(TcpCloseCallTest, AnswerTellsWhetherTheConnectionClosedNow)
{
    const auto& row = GetParam();
    testsupport::PythonPeer peer("hold");
    // A second holding peer gives Reconnect somewhere new to connect to.
    testsupport::PythonPeer next("hold");
    TlsClient client;
    const int id = client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 0, -1);
    ASSERT_GT(id, 0) << client.GetLastError();
    // In held rows the extra reference is taken before the call, so the close has to wait for it.
    TlsClient::SocketType* held = row.held ? client.GetSocket(id) : nullptr;
    if (row.held)
    {
        ASSERT_NE(held, nullptr);
    }
    switch (row.call)
    {
    case CloseCall::CloseSocket:
        EXPECT_EQ(client.CloseSocket(id), row.held ? kCloseDeferred : kClosedNow);
        break;
    case CloseCall::Disconnect:
        EXPECT_EQ(client.Disconnect(id), !row.held);
        break;
    case CloseCall::Reconnect:
    {
        // the old id is out of use either way, so the new connection is made
        const int newId = client.Reconnect(id, kLoopback, static_cast<std::uint16_t>(next.port()), 0, -1);
        ASSERT_GT(newId, 0) << client.GetLastError();
        EXPECT_TRUE(client.IsConnected(newId));
        if (row.held)
        {
            EXPECT_NE(newId, id) << "the held handle is still open";
        }
        break;
    }
    }
    // The peer's clean exit below shows that it saw the close in every row, deferred or not.
    if (held)
    {
        EXPECT_TRUE(held->IsClosing());
        EXPECT_FALSE(held->IsClosed()) << "the holder may still use it";
        client.ReleaseSocket(held);
        EXPECT_TRUE(held->IsClosed()) << "the last release closes it";
    }
    EXPECT_EQ(peer.wait(), 0) << "the peer saw the close";
}

INSTANTIATE_TEST_SUITE_P(Calls, TcpCloseCallTest,
                         ::testing::Values(CloseRow{"close_socket", CloseCall::CloseSocket, false},
                                           CloseRow{"disconnect", CloseCall::Disconnect, false},
                                           CloseRow{"disconnect_while_held", CloseCall::Disconnect, true},
                                           CloseRow{"reconnect", CloseCall::Reconnect, false},
                                           CloseRow{"reconnect_while_held", CloseCall::Reconnect, true}),
                         testsupport::RowName());

// Acquire used to hand out the socket although AddRef had refused the
// reference; the release that followed then gave back someone else's.
TEST(TcpClientTest, TwoHundredFiftySeventhReferenceIsRefused)
{
    testsupport::PythonPeer peer("hold");
    TlsClient client;
    const int id = client.Connect(kLoopback, static_cast<std::uint16_t>(peer.port()), 0, -1);
    ASSERT_GT(id, 0) << client.GetLastError();
    std::vector<TlsClient::SocketType*> held;
    // Each GetSocket on the same id takes one more reference on the same socket, up to 256.
    for (int i = 0; i < 256; ++i)
    {
        held.push_back(client.GetSocket(id));
        ASSERT_NE(held.back(), nullptr) << "reference " << i + 1;
    }
    // The 257th lookup fails rather than returning the socket without a reference.
    EXPECT_EQ(client.GetSocket(id), nullptr);
    client.ReleaseSocket(held.back());
    held.pop_back();
    held.push_back(client.GetSocket(id));
    EXPECT_NE(held.back(), nullptr) << "a released reference can be taken again";
    // All 256 entries point at the one socket, so front() reports the total.
    EXPECT_EQ(held.front()->References(), 256u);
    for (TlsClient::SocketType* socket : held)
        client.ReleaseSocket(socket);
    EXPECT_TRUE(client.Disconnect(id)) << "every reference was given back";
    EXPECT_EQ(peer.wait(), 0);
}

TEST(TcpClientTest, ThirtyFirstConnectionIsRefused)
{
    // nginx keeps accepting on its plain port, so only the client's own limit of 30 can refuse the
    // 31st connection.
    testsupport::NginxServer nginx;
    TlsClient client;
    std::vector<int> ids;
    for (int i = 0; i < 30; ++i)
    {
        ids.push_back(client.Connect(kLoopback, static_cast<std::uint16_t>(nginx.plainPort()), 0, -1));
        ASSERT_GT(ids.back(), 0) << i;
    }
    EXPECT_EQ(client.Connect(kLoopback, static_cast<std::uint16_t>(nginx.plainPort()), 0, -1), 0);
    EXPECT_EQ(client.ConnectionCount(), 30u);
    // Disconnecting one connection frees a slot, so the next Connect succeeds.
    EXPECT_TRUE(client.Disconnect(ids.front()));
    EXPECT_GT(client.Connect(kLoopback, static_cast<std::uint16_t>(nginx.plainPort()), 0, -1), 0);
}

// Sends a GET for `path` on the open connection and reads the head up to the blank line, at most
// 16384 bytes. It then reads exactly Content-Length bytes of body and returns the status line, a
// bar and the body, as in "HTTP/1.1 200 OK|hello over tls". An id without a socket gives "".
std::string httpGet(TlsClient& client, int id, const std::string& path)
{
    TlsClient::SocketType* socket = client.GetSocket(id);
    if (!socket)
        return "";
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    socket->Send(request.data(), request.size());
    std::ostringstream head;
    socket->ReceiveUntil(head, "\r\n\r\n", kWaitMs, 16384);
    const std::string text = head.str();
    const auto at = text.find("Content-Length: ");
    std::string body;
    if (at != std::string::npos)
    {
        // 16 skips "Content-Length: ", and stoul stops at the \r after the number, so
        // "Content-Length: 14\r\n" sizes the body to 14.
        body.resize(std::stoul(text.substr(at + 16)));
        // Shrinking to what Receive returned keeps a short read from leaving zero bytes at the
        // end.
        body.resize(socket->Receive(body.data(), body.size(), kWaitMs));
    }
    client.ReleaseSocket(socket);
    return text.substr(0, text.find("\r\n")) + "|" + body;
}

// `certificate` picks the certificate nginx presents, `host` is the name the client connects to,
// and `accepted` says whether the TLS check should let the connection through.
struct TlsRow : testsupport::Row
{
    const char* certificate;
    const char* host;
    bool accepted;
};

class TcpTlsTest : public ::testing::TestWithParam<TlsRow>
{
};

TEST_P(TcpTlsTest, ConnectsOnlyToTheNamedPeer)
{
    const auto& row = GetParam();
    testsupport::ScopedTrustFile trust(TestCertificates::instance().caFile());
    testsupport::NginxServer::Options options;
    options.certificate = row.certificate;
    testsupport::NginxServer nginx(options);
    testsupport::writeFile(nginx.root() + "/hello.txt", "hello over tls");
    TlsClient client;
    // Mode 1 with a ten-second time-out connects over TLS, and the certificate must match `host`.
    const int id = client.Connect(std::string(row.host), static_cast<std::uint16_t>(nginx.tlsPort()), 1, 10);
    if (!row.accepted)
    {
        // A refused peer yields id 0, an error containing "was refused", and no registered
        // connection.
        EXPECT_EQ(id, 0);
        EXPECT_NE(client.GetLastError().find("was refused"), std::string::npos) << client.GetLastError();
        EXPECT_EQ(client.ConnectionCount(), 0u);
        return;
    }
    ASSERT_GT(id, 0) << client.GetLastError();
    EXPECT_EQ(httpGet(client, id, "/hello.txt"), "HTTP/1.1 200 OK|hello over tls");
    EXPECT_EQ(httpGet(client, id, "/hello.txt"), "HTTP/1.1 200 OK|hello over tls") << "same connection again";
}

// The server certificate passes both for localhost and for 127.0.0.1. A certificate for another
// name, or one from an issuer outside the trusted CA, must be refused.
INSTANTIATE_TEST_SUITE_P(Peers, TcpTlsTest,
                         ::testing::Values(TlsRow{"localhost_certificate", "server", "localhost", true},
                                           TlsRow{"address_in_certificate", "server", "127.0.0.1", true},
                                           TlsRow{"certificate_for_another_name", "other", "localhost",
                                                  false},
                                           TlsRow{"untrusted_issuer", "untrusted", "localhost", false}),
                         testsupport::RowName());

// 64 MiB each way at once, checked by SHA-256 at both ends; read by the
// socket's receive thread, or by the reader itself (direct receive).
struct TransferRow : testsupport::Row
{
    bool tls;
    bool direct;
};

class TcpTransferTest : public ::testing::TestWithParam<TransferRow>
{
};

TEST_P(TcpTransferTest, SixtyFourMebibytesBothWays)
{
    const bool tls = GetParam().tls;
    // 64 << 20 is 67108864 bytes, a multiple of 8, so the fill loop writes whole 64-bit words.
    constexpr std::size_t kSize = 64u << 20;
    testsupport::ScopedTrustFile trust(TestCertificates::instance().caFile());
    // The exchange peer is told the size and sends as many bytes back. It then appends two
    // 64-character hex SHA-256 digests.
    testsupport::PythonPeer peer("exchange", std::to_string(kSize),
                                 tls ? testsupport::PythonPeer::tls() : std::vector<std::string>{});
    std::vector<unsigned char> outgoing(kSize);
    // The fixed seed makes the data the same on every run.
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i < kSize; i += 8)
    {
        const auto value = random();
        std::memcpy(&outgoing[i], &value, 8);
    }

    TlsClient client;
    // Direct receive is set before Connect. The new socket must report it and has no receive
    // thread.
    client.SetDirectReceive(GetParam().direct);
    const int id = client.Connect(Address("localhost", static_cast<std::uint16_t>(peer.port()), tls ? 1 : 0),
                                  tls ? 1 : 0, -1);
    ASSERT_GT(id, 0) << client.GetLastError();
    TlsClient::SocketType* socket = client.GetSocket(id);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->IsDirectReceive(), GetParam().direct);
    EXPECT_EQ(socket->GetRecvThread() == nullptr, GetParam().direct)
        << "a direct socket has no receive thread";
    bool sent = false;
    // Sending runs on its own thread while this one receives. Each side must keep draining the
    // other, or both would stall once the buffers fill.
    std::thread sender([&] { sent = socket->Send(outgoing.data(), outgoing.size()); });
    std::vector<unsigned char> incoming(kSize + 128);
    // One Receive asks for the 64 MiB plus both digests within 30 s; only the full count passes.
    const std::size_t got = socket->Receive(incoming.data(), incoming.size(), 30000);
    sender.join();
    client.ReleaseSocket(socket);

    EXPECT_TRUE(sent);
    ASSERT_EQ(got, incoming.size()) << peer.log();
    // The last 128 bytes are the peer's digests: first of what it received, then of what it sent.
    const std::string digests(incoming.end() - 128, incoming.end());
    EXPECT_EQ(digests.substr(0, 64), sha256Hex(outgoing.data(), kSize)) << "what the peer received";
    EXPECT_EQ(digests.substr(64), sha256Hex(incoming.data(), kSize)) << "what we received";
    client.Disconnect(id);
    EXPECT_EQ(peer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, TcpTransferTest,
                         ::testing::Values(TransferRow{"plain", false, false},
                                           TransferRow{"tls", true, false},
                                           TransferRow{"plain_direct", false, true},
                                           TransferRow{"tls_direct", true, true}),
                         testsupport::RowName());

// A reader that receives directly waits no longer than it asks, learns of the
// peer's close when it reads, and still gets what came before the close; the
// connection thread then retires the id.
class TcpDirectReceiveTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TcpDirectReceiveTest, WaitsItsTimeOutThenReadsToTheClose)
{
    const bool tls = GetParam();
    testsupport::ScopedTrustFile trust(TestCertificates::instance().caFile());
    const std::vector<std::string> options =
        tls ? testsupport::PythonPeer::tls() : std::vector<std::string>{};
    // The silent peer holds the connection without sending, so a read can only end by its
    // time-out.
    testsupport::PythonPeer silent("hold", "", options);
    TlsClient client;
    client.SetDirectReceive(true);
    const int quiet = client.Connect(
        Address("localhost", static_cast<std::uint16_t>(silent.port()), tls ? 1 : 0), tls ? 1 : 0, -1);
    ASSERT_GT(quiet, 0) << client.GetLastError();
    {
        TlsClient::SocketType* socket = client.GetSocket(quiet);
        ASSERT_NE(socket, nullptr);
        unsigned char byte = 0;
        const auto start = std::chrono::steady_clock::now();
        // A one-byte Receive with a 200 ms limit returns 0 and must take at least those 200 ms.
        EXPECT_EQ(socket->Receive(&byte, 1, 200), 0u);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_EQ(socket->WaitOnIncoming(0), 0) << "nothing yet, and still connected";
        EXPECT_TRUE(socket->IsConnected());
        client.ReleaseSocket(socket);
    }
    // The quiet connection is closed before the next peer is used.
    client.Disconnect(quiet);

    testsupport::PythonPeer peer("send-close", "last words\n", options);
    const int id = client.Connect(Address("localhost", static_cast<std::uint16_t>(peer.port()), tls ? 1 : 0),
                                  tls ? 1 : 0, -1);
    ASSERT_GT(id, 0) << client.GetLastError();
    EXPECT_EQ(peer.wait(), 0);
    // The line sent before the close is still read in direct mode.
    EXPECT_EQ(readLine(client, id), "last words\n");
    {
        TlsClient::SocketType* socket = client.GetSocket(id);
        ASSERT_NE(socket, nullptr);
        unsigned char byte = 0;
        EXPECT_EQ(socket->Receive(&byte, 1, 5000), 0u) << "the close ends the read at once";
        EXPECT_FALSE(socket->IsRecvConnected());
        // After the close, WaitOnIncoming(0) answers -1 rather than 0 for a time-out.
        EXPECT_EQ(socket->WaitOnIncoming(0), -1);
        client.ReleaseSocket(socket);
    }
    EXPECT_TRUE(waitUntil([&] { return isRetired(client, id); }, kWaitLimit));
}

// Each case runs once plain and once over TLS, named by PlainOrTls.
INSTANTIATE_TEST_SUITE_P(Transports, TcpDirectReceiveTest, ::testing::Values(false, true),
                         testsupport::PlainOrTls);

struct FilterRow : testsupport::Row
{
    // The peer address Listen admits; the no_filter row passes 0 and admits the client.
    std::uint32_t filter;
    bool admitted;
};

class TcpAcceptFilterTest : public ::testing::TestWithParam<FilterRow>
{
};

TEST_P(TcpAcceptFilterTest, AdmitsOnlyTheFilteredPeer)
{
    const auto& row = GetParam();
    TcpServer server;
    // Port 0 lets the system pick a free port. Listen returns the port it got, and the assertion
    // treats 0 as failure.
    const std::uint16_t port = server.Listen(Address(kLoopback, 0, 0), row.filter);
    ASSERT_GT(port, 0);
    if (!row.admitted)
    {
        // a plain socket: the kernel completes the handshake, then the server drops us
        const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(kLoopback);
        ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        char byte;
        // recv returning 0 is the orderly close the server sends after turning the address away.
        EXPECT_EQ(::recv(raw, &byte, 1, 0), 0) << "closed by the server";
        ::close(raw);
        // The rejected connection is never offered to WaitForTCPConnection.
        EXPECT_EQ(server.WaitForTCPConnection(0), -1);
        return;
    }
    TlsClient client;
    const int id = client.Connect(kLoopback, port, 0, -1);
    ASSERT_GT(id, 0);
    // WaitForTCPConnection returns the id of the accepted connection, or -1 when none arrives in
    // time.
    const int accepted = server.WaitForTCPConnection(kWaitMs);
    ASSERT_NE(accepted, -1);
    TcpServer::SocketType* socket = server.GetSocket(accepted);
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(socket->Send("welcome\n", 8));
    server.ReleaseSocket(socket);
    EXPECT_EQ(readLine(client, id), "welcome\n");
    // A close on the server side must reach the client, whose id then stops reporting connected.
    EXPECT_TRUE(server.Disconnect(accepted));
    EXPECT_TRUE(waitUntil([&] { return !client.IsConnected(id); }, kWaitLimit));
}

// 0x7F000002 differs from the client's address kLoopback, so the client is turned away.
INSTANTIATE_TEST_SUITE_P(Filters, TcpAcceptFilterTest,
                         ::testing::Values(FilterRow{"no_filter", 0, true},
                                           FilterRow{"filter_equal_to_peer", kLoopback, true},
                                           FilterRow{"other_address", 0x7F000002, false}),
                         testsupport::RowName());

} // namespace
