/*
 * Exercises NoEncryption and TLS_Encryption through the Encryption interface, starting with a
 * SetMode table like the compression one. It checks that I/O is refused without a connection and
 * that lengths past the int range are refused. It checks the table from errno values to Winsock
 * numbers and connect messages. Plain connects run twice, once with NoEncryption and once with a
 * TLS object set to mode 0, against a refused port, a local echo peer and an unresolved name.
 * Connect reports both through its return value and through a callback taking a result and a
 * message.
 */
#include "net/transport/Address.h"
#include "net/transport/Encryption.h"
#include "net/transport/Errors.h"
#include "net/transport/TLS_Encryption.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nVorn;

namespace
{

struct ModeRow : testsupport::Row
{
    std::function<std::unique_ptr<Encryption>()> make;
    int startMode;
    int mode;
    bool accepted;
};

class EncryptionModeTest : public ::testing::TestWithParam<ModeRow>
{
};

TEST_P(EncryptionModeTest, SetModeAcceptsOnlyListedModes)
{
    const auto& row = GetParam();
    auto e = row.make();
    EXPECT_EQ(e->GetMode(), row.startMode);
    EXPECT_EQ(e->SetMode(row.mode), row.accepted);
    EXPECT_EQ(e->GetMode(), row.accepted ? row.mode : row.startMode);
}

// Both factories return the base pointer, so the rows share one make type.
auto makePlain = [] { return std::unique_ptr<Encryption>(new NoEncryption); };
auto makeTls = [] { return std::unique_ptr<Encryption>(new TLS_Encryption); };

// NoEncryption starts at 0, takes 2 and refuses 1; TLS_Encryption starts at 1 and takes 2, 0 and 1
// but refuses 7.
INSTANTIATE_TEST_SUITE_P(Modes, EncryptionModeTest,
                         ::testing::Values(ModeRow{"plain_back_to_no_mode", makePlain, 0, 2, true},
                                           ModeRow{"plain_refuses_tls", makePlain, 0, 1, false},
                                           ModeRow{"tls_to_no_mode", makeTls, 1, 2, true},
                                           ModeRow{"tls_to_plain", makeTls, 1, 0, true},
                                           ModeRow{"tls_again_tls", makeTls, 1, 1, true},
                                           ModeRow{"tls_refuses_unknown", makeTls, 1, 7, false}),
                         testsupport::RowName());

TEST(EncryptionTest, TlsWithoutConnectionModeRefusesIo)
{
    TLS_Encryption e;
    // Mode 2 is accepted, yet with no connection set up, Receive and Send on handle 0 both give
    // -1.
    ASSERT_TRUE(e.SetMode(2));
    char buffer[16] = {};
    EXPECT_EQ(e.Receive(0, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(e.Send(0, buffer, sizeof buffer, 0), -1);
}

TEST(EncryptionTest, OversizedLengthsAreRefused)
{
    NoEncryption plain;
    TLS_Encryption tls;
    char buffer[1];
    // huge is 2^31, one past the largest 32-bit int. The plain object refuses both directions with
    // -1, while the TLS object's Receive gives 0 and its Send gives -1.
    const std::size_t huge = std::size_t(0x7FFFFFFF) + 1;
    EXPECT_EQ(plain.Receive(0, buffer, huge, 0), -1);
    EXPECT_EQ(plain.Send(0, buffer, huge, 0), -1);
    EXPECT_EQ(tls.Receive(0, buffer, huge, 0), 0);
    EXPECT_EQ(tls.Send(0, buffer, huge, 0), -1);
}

struct ErrnoRow : testsupport::Row
{
    int errnoValue;
    int winsock;
    // Only the start of the text is compared, so a row need not carry the whole message.
    const char* messageStart;
};

class ConnectMessageTest : public ::testing::TestWithParam<ErrnoRow>
{
};

TEST_P(ConnectMessageTest, ErrnoMapsToWinsockNumberAndText)
{
    const auto& row = GetParam();
    EXPECT_EQ(WinsockError(row.errnoValue), row.winsock);
    // rfind from position 0 can only match at the start, so a result of 0 means the message begins
    // with messageStart.
    EXPECT_EQ(ConnectErrorMessage(row.winsock).rfind(row.messageStart, 0), 0u)
        << ConnectErrorMessage(row.winsock);
}

// EPERM has no Winsock number of its own: it passes through unchanged and gets the generic unknown
// message.
INSTANTIATE_TEST_SUITE_P(
    Errors, ConnectMessageTest,
    ::testing::Values(ErrnoRow{"refused", ECONNREFUSED, 10061,
                               "The attempt to connect was forcefully rejected."},
                      ErrnoRow{"timed_out", ETIMEDOUT, 10060, "An attempt to connect timed out"},
                      ErrnoRow{"would_block", EWOULDBLOCK, 10035, "The socket is marked as nonblocking"},
                      ErrnoRow{"not_a_socket", ENOTSOCK, 10038, "The descriptor specified"},
                      ErrnoRow{"unreachable_net", ENETUNREACH, 10051, "The network cannot be reached"},
                      ErrnoRow{"unreachable_host", EHOSTUNREACH, 10065, "A socket operation was attempted"},
                      ErrnoRow{"unlisted", EPERM, EPERM, "Unknown connect() error."}),
    testsupport::RowName());

int newTcpHandle()
{
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

class PlainConnectTest : public ::testing::TestWithParam<const char*>
{
protected:
    std::unique_ptr<Encryption> make() const
    {
        // The TLS object in mode 0 must behave exactly like NoEncryption in every plain test.
        if (std::string(GetParam()) == "tls_object_in_plain_mode")
        {
            auto tls = std::make_unique<TLS_Encryption>();
            tls->SetMode(0);
            return tls;
        }
        return std::make_unique<NoEncryption>();
    }
};

TEST_P(PlainConnectTest, RefusedPortReports10061)
{
    auto e = make();
    // The test expects nothing to listen on a port from freeLoopbackPort, so the connect is
    // refused.
    const int port = testsupport::freeLoopbackPort();
    const int handle = newTcpHandle();
    int reported = 0;
    std::string message;
    const int result = e->Connect(handle, Address(0x7F000001, static_cast<std::uint16_t>(port)),
                                  [&](int r, const std::string& m)
                                  {
                                      reported = r;
                                      message = m;
                                  });
    EXPECT_EQ(result, -1);
    // Refusal must show in three places: the return value, LastSocketError as kConnectionRefused,
    // and the callback with -1 and the 10061 text.
    EXPECT_EQ(LastSocketError(), kConnectionRefused);
    EXPECT_EQ(reported, -1);
    EXPECT_EQ(message, "The attempt to connect was forcefully rejected.");
    e->Close(handle);
}

TEST_P(PlainConnectTest, SendsAndReceivesPlainBytes)
{
    testsupport::PythonPeer peer("echo");
    auto e = make();
    const int handle = newTcpHandle();
    std::string message;
    ASSERT_EQ(e->Connect(handle, Address(0x7F000001, static_cast<std::uint16_t>(peer.port())),
                         [&](int, const std::string& m) { message = m; }),
              0);
    EXPECT_EQ(message, "No Error");
    EXPECT_EQ(e->Send(handle, "ping", 4, 0), 4);
    std::string got;
    char buffer[16];
    // Receive may hand back the echo in pieces, so bytes are gathered until all four are in.
    while (got.size() < 4)
    {
        const int n = e->Receive(handle, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "ping");
    e->Close(handle);
    // Closing the handle ends the exchange, and the peer's wait must then report 0.
    EXPECT_EQ(peer.wait(), 0);
}

// The address of a name that did not resolve is 0, which connect() took for
// this machine: the connect reached whatever listened on the port here.
TEST_P(PlainConnectTest, AnUnresolvedNameReachesNothing)
{
    testsupport::PythonPeer peer("hold");
    auto e = make();
    const int handle = newTcpHandle();
    const Address address("peer.invalid", static_cast<std::uint16_t>(peer.port()));
    ASSERT_FALSE(address.IsResolved());
    std::string message;
    // A peer does listen on that port here, yet Connect must fail with -1 and name the host in its
    // message.
    EXPECT_EQ(e->Connect(handle, address, [&](int, const std::string& m) { message = m; }), -1);
    EXPECT_EQ(message, "The host peer.invalid could not be resolved.");
    e->Close(handle);
}

INSTANTIATE_TEST_SUITE_P(Objects, PlainConnectTest,
                         ::testing::Values("no_encryption", "tls_object_in_plain_mode"));

TEST(EncryptionTest, CloseOfNoHandleDoesNothing)
{
    NoEncryption e;
    e.Close(0); // must not close stdin
    // fcntl with F_GETFD fails with -1 only on a descriptor that is not open.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

} // namespace
