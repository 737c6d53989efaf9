#include "net/transport/Compression.h"
#include "net/transport/ConnectionAbort.h"
#include "net/transport/Packet.h"
#include "net/transport/TCPClient.h"
#include "net/transport/TLS_Encryption.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nVorn;

namespace
{

using TlsClient = TCPClient<Packet, TLS_Encryption, NoCompression>;

constexpr std::uint32_t kLoopback = 0x7F000001;
// The connect time-out the aborts have to beat by far.
constexpr int kConnectTimeoutSeconds = 30;
constexpr std::chrono::seconds kEndLimit(5);

// Sockets of this machine in SYN_SENT towards a loopback port (/proc/net/tcp).
int SynSentTo(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    int count = 0;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port &&
            state == "02")
            ++count;
    }
    return count;
}

// A loopback listener that answers no SYN: its accept queue (of one) is full
// and nobody accepts, so the system drops every further connection request and
// a connect to it waits for its whole time-out.
class UnansweringListener
{
public:
    UnansweringListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // one fills the queue, the next ones stay unanswered
        for (int i = 0; i < 2; ++i)
        {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
            m_fillers.push_back(filler);
        }
        testsupport::waitUntil([&] { return SynSentTo(m_port) >= 1; });
    }
    ~UnansweringListener()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;

    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A connect on a thread of its own, cut short by an abort from the test.
struct Attempt
{
    std::shared_ptr<TlsClient> client = std::make_shared<TlsClient>();
    std::shared_ptr<ConnectionAbort> abort = std::make_shared<ConnectionAbort>();
    std::shared_future<int> id; // shared: reading it leaves it valid
    std::thread thread;

    Attempt() = default;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // A connect that ended is joined, so that nothing of it is still being
    // torn down when the test ends; one the abort did not reach is left to
    // run out on its own.
    ~Attempt()
    {
        if (!thread.joinable())
            return;
        if (id.valid() && id.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            thread.join();
        else
            thread.detach();
    }

    void Start(const Address& address, const AbortToken& token)
    {
        auto client_ = client;
        auto abort_ = abort; // the token refers to it
        std::packaged_task<int()> task(
            [client_, abort_, address, token]
            { return client_->Connect(address, 2, kConnectTimeoutSeconds, token); });
        id = task.get_future().share();
        thread = std::thread(std::move(task));
    }
    bool Ended() { return id.wait_for(kEndLimit) == std::future_status::ready; }
};

struct AbortRow : testsupport::Row
{
    // Starts the peer and tells the connect's address; `waiting` then tells
    // whether the connect has reached the wait the row is about.
    std::function<Address(std::shared_ptr<void>& peer, std::function<bool()>& waiting)> peer;
    bool abortFirst;
};

class ConnectionAbortTest : public ::testing::TestWithParam<AbortRow>
{
protected:
    testsupport::ScopedTrustFile trust{testsupport::TestCertificates::instance().caFile()};
};

TEST_P(ConnectionAbortTest, EndsTheConnectAtOnce)
{
    const AbortRow& row = GetParam();
    std::shared_ptr<void> peer;
    std::function<bool()> waiting;
    const Address address = row.peer(peer, waiting);
    Attempt attempt;
    const AbortToken token(*attempt.abort, attempt.abort->Round());
    if (row.abortFirst)
        attempt.abort->Abort();
    attempt.Start(address, token);
    if (!row.abortFirst)
    {
        ASSERT_TRUE(testsupport::waitUntil(waiting, std::chrono::seconds(10)));
        EXPECT_FALSE(token.IsAborted());
        attempt.abort->Abort();
    }
    EXPECT_TRUE(token.IsAborted());
    ASSERT_TRUE(attempt.Ended()) << "the connect waited for its time-out";
    EXPECT_EQ(attempt.id.get(), 0);
    EXPECT_NE(attempt.client->GetLastError(), "");
    EXPECT_EQ(attempt.client->ConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ConnectionAbortTest,
    ::testing::Values(AbortRow{{"a connect whose request the peer never answers"},
                               [](std::shared_ptr<void>& peer, std::function<bool()>& waiting)
                               {
                                   auto listener = std::make_shared<UnansweringListener>();
                                   peer = listener;
                                   const int port = listener->port();
                                   const int before = SynSentTo(port);
                                   waiting = [port, before] { return SynSentTo(port) > before; };
                                   return Address(kLoopback, static_cast<std::uint16_t>(port), 0);
                               },
                               false},
                      AbortRow{{"a TLS handshake the peer never answers"},
                               [](std::shared_ptr<void>& peer, std::function<bool()>& waiting)
                               {
                                   auto silent = std::make_shared<testsupport::PythonPeer>(
                                       "hold", "", std::vector<std::string>{"--report"});
                                   peer = silent;
                                   waiting = [silent]
                                   { return silent->log().find("accepted") != std::string::npos; };
                                   return Address(kLoopback, static_cast<std::uint16_t>(silent->port()), 1);
                               },
                               false},
                      AbortRow{{"a tunnel request the proxy never answers"},
                               [](std::shared_ptr<void>& peer, std::function<bool()>& waiting)
                               {
                                   struct SilentProxy
                                   {
                                       testsupport::PythonPeer peer{"hold", "", {"--report"}};
                                       testsupport::ScopedEnv https{
                                           "https_proxy", "http://127.0.0.1:" + std::to_string(peer.port())};
                                   };
                                   auto silent = std::make_shared<SilentProxy>();
                                   peer = silent;
                                   waiting = [silent]
                                   { return silent->peer.log().find("received") != std::string::npos; };
                                   return Address("service.invalid", 443, 1);
                               },
                               false},
                      AbortRow{{"a connect of a round that was over before it began"},
                               [](std::shared_ptr<void>& peer, std::function<bool()>&)
                               {
                                   auto listener = std::make_shared<UnansweringListener>();
                                   peer = listener;
                                   return Address(kLoopback, static_cast<std::uint16_t>(listener->port()), 0);
                               },
                               true}),
    testsupport::RowName());

// An abort ends its round only: the work of the next one connects as before,
// and a handle watched in it is shut down by the next abort, not by the last.
TEST(ConnectionAbortRoundTest, TheNextRoundConnectsAndIsCutOffByItsOwnAbort)
{
    testsupport::PythonPeer peer("hold");
    TlsClient client;
    ConnectionAbort abort;
    abort.Abort();
    const AbortToken token(abort, abort.Round());
    const int id = client.Connect(Address(kLoopback, static_cast<std::uint16_t>(peer.port()), 0), 2,
                                  kConnectTimeoutSeconds, token);
    ASSERT_GT(id, 0) << client.GetLastError();
    TlsClient::SocketType* socket = client.GetSocket(id);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(token.Watch(socket->GetHandle()));
    EXPECT_TRUE(socket->IsConnected());

    // a wait for data that would last the full time-out ends with the abort
    auto waited = std::async(std::launch::async, [socket] { return socket->WaitOnIncoming(30000); });
    abort.Abort();
    ASSERT_EQ(waited.wait_for(kEndLimit), std::future_status::ready);
    EXPECT_EQ(waited.get(), -1) << "the connection is gone, not timed out";
    token.Unwatch(socket->GetHandle());
    client.ReleaseSocket(socket);
    EXPECT_EQ(peer.wait(), 0) << "the peer saw the connection end";
    client.Disconnect(id);
}

} // namespace
