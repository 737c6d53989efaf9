/*
 * Drives TLS_Encryption::Connect against local test servers and checks that the peer's certificate
 * is verified inside Connect, before any application data moves. Each TrustRow case sets the
 * certificate the server serves, the extra trust file, the environment variable and whether a host
 * name is given. An accepted case must complete an HTTP exchange through fetch. A refused case
 * must return -1 with the expected text, and later writes must fail. Further tests cover a peer
 * that never answers, a trust file rewritten between connections, and reuse of one TLS_Encryption
 * after Close.
 */
#include "net/transport/Address.h"
#include "net/transport/TLS_Encryption.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace nVorn;
using testsupport::TestCertificates;

namespace
{

// One trust case; caFile and environment hold choice names that caFileFor turns into file paths.
struct TrustRow : testsupport::Row
{
    const char* certificate; // served by the peer
    const char* caFile;      // extra trust file: "trusted", "untrusted" or "" (system store only)
    const char* environment; // VELORIN_CA_FILE, which only the application reads: the same choices
    const char* host;        // "" connects by address only
    const char* refusal;     // expected in the error text; nullptr when the peer is accepted
};

class TlsTrustTest : public ::testing::TestWithParam<TrustRow>
{
};

// Maps a choice name to a certificate path; any other text, the empty string included, yields an
// empty path, which the rows use for no file.
std::string caFileFor(const std::string& which)
{
    const auto& certs = TestCertificates::instance();
    if (which == "trusted")
        return certs.caFile();
    if (which == "untrusted")
        return certs.untrustedCaFile();
    return "";
}

// Sends an HTTP request and reads until the peer closes.
std::string fetch(TLS_Encryption& tls, int handle)
{
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(tls.Send(handle, request.data(), request.size(), 0), static_cast<int>(request.size()));
    std::string answer;
    char buffer[4096];
    // At most 10000 rounds, each waiting up to one second in poll; a positive count is kept, a
    // negative count with EWOULDBLOCK means no data yet and loops, and zero or any other error
    // ends the read.
    for (int i = 0; i < 10000; ++i)
    {
        pollfd p{handle, POLLIN, 0};
        ::poll(&p, 1, 1000);
        const int n = tls.Receive(handle, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
        else if (!(n < 0 && errno == EWOULDBLOCK))
            break;
    }
    return answer;
}

TEST_P(TlsTrustTest, PeerIsAuthenticatedBeforeAnyByteIsSent)
{
    const auto& row = GetParam();
    testsupport::OpenSslServer server(row.certificate);
    // Both scoped objects are destroyed when the test ends, so one row's trust settings do not
    // carry into the next.
    testsupport::ScopedTrustFile trust(caFileFor(row.caFile));
    testsupport::ScopedEnv environment("VELORIN_CA_FILE", caFileFor(row.environment));

    TLS_Encryption tls;
    Address address(0x7F000001, static_cast<std::uint16_t>(server.port()), 1);
    // An empty host leaves only the address, so the certificate is checked against the IP, as the
    // two ip rows expect.
    if (*row.host)
    {
        ASSERT_TRUE(address.SetHost(row.host));
    }
    const int handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::string message;
    // The callback keeps the last message Connect reports; its int argument is not used.
    const int result = tls.Connect(handle, address, [&](int, const std::string& m) { message = m; });
    if (!row.refusal)
    {
        ASSERT_EQ(result, 0) << message;
        EXPECT_EQ(message, "No Error");
        EXPECT_EQ(tls.GetMode(), 1);
        EXPECT_NE(fetch(tls, handle).find("HTTP/1.0 200 ok"), std::string::npos);
    }
    else
    {
        EXPECT_EQ(result, -1);
        EXPECT_NE(message.find(row.refusal), std::string::npos) << message;
        // The reported message and the stored last error must be the same text.
        EXPECT_EQ(tls.GetLastError(), message);
        // the session is gone: nothing can be written to the unverified peer
        EXPECT_EQ(tls.Send(handle, "x", 1, 0), -1);
    }
    tls.Close(handle);
}

// With the trusted file, 'server' passes, 'other' passes the chain check but fails the name or
// address check, and 'untrusted' fails the chain check.
INSTANTIATE_TEST_SUITE_P(
    Peers, TlsTrustTest,
    ::testing::Values(
        TrustRow{"trusted_ca_and_matching_name", "server", "trusted", "", "localhost", nullptr},
        TrustRow{"trusted_ca_and_matching_ip", "server", "trusted", "", "", nullptr},
        TrustRow{"certificate_for_another_name", "other", "trusted", "", "localhost", "hostname mismatch"},
        TrustRow{"certificate_for_another_ip", "other", "trusted", "", "", "IP address mismatch"},
        TrustRow{"untrusted_ca", "untrusted", "trusted", "", "localhost", "unable to get local issuer"},
        TrustRow{"no_extra_ca_file", "server", "", "", "localhost", "unable to get local issuer"},
        TrustRow{"wrong_extra_ca_file", "server", "untrusted", "", "localhost", "unable to get local issuer"},
        // the library takes its trust from its caller, never from the launcher's environment
        TrustRow{"environment_variable_alone", "server", "", "trusted", "localhost",
                 "unable to get local issuer"},
        TrustRow{"environment_variable_naming_another_ca", "server", "trusted", "untrusted", "localhost",
                 nullptr}),
    testsupport::RowName());

TEST(TlsTest, PlainPeerFailsTheHandshake)
{
    testsupport::PythonPeer peer("hold");
    TLS_Encryption tls;
    const int handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // the peer never answers; the connect time-out of the socket bounds the handshake
    timeval tv{0, 300000};
    // 0 s plus 300000 µs gives the handshake 0.3 s of waiting for the peer.
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string message;
    EXPECT_EQ(tls.Connect(handle, Address(0x7F000001, static_cast<std::uint16_t>(peer.port()), 1),
                          [&](int, const std::string& m) { message = m; }),
              -1);
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
    tls.Close(handle);
}

// The shared context is kept while the trust stays the same; a trust file
// rewritten in place must reach the next connection all the same.
TEST(TlsTest, RewrittenTrustFileIsReadAgain)
{
    const auto& certs = TestCertificates::instance();
    testsupport::TempDir dir;
    const std::string file = dir.file("trust.pem");
    // The trust file first holds the untrusted CA, so the first connection must be refused.
    testsupport::writeFile(file, testsupport::readFile(certs.untrustedCaFile()));
    testsupport::ScopedTrustFile trust(file);
    testsupport::OpenSslServer server;
    // Each call builds a new TLS_Encryption and socket and returns the last reported message,
    // empty if none came.
    auto connect = [&server]
    {
        TLS_Encryption tls;
        const int handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        std::string message;
        tls.Connect(handle, Address("localhost", static_cast<std::uint16_t>(server.port()), 1),
                    [&](int, const std::string& m) { message = m; });
        tls.Close(handle);
        return message;
    };
    EXPECT_NE(connect().find("unable to get local issuer"), std::string::npos);
    // Same path, new contents: only reading the file again can turn the second attempt into a
    // success.
    testsupport::writeFile(file, testsupport::readFile(certs.caFile()));
    EXPECT_EQ(connect(), "No Error");
}

TEST(TlsTest, SecondConnectionAfterCloseWorks)
{
    testsupport::ScopedTrustFile trust(TestCertificates::instance().caFile());
    testsupport::OpenSslServer server;
    TLS_Encryption tls;
    // One TLS_Encryption serves both rounds with a fresh socket each; Close must leave it ready
    // for another Connect, and with a null callback the outcome is read from GetLastError.
    for (int round = 0; round < 2; ++round)
    {
        Address address("localhost", static_cast<std::uint16_t>(server.port()), 1);
        const int handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_EQ(tls.Connect(handle, address, nullptr), 0) << tls.GetLastError();
        EXPECT_NE(fetch(tls, handle).find("HTTP/1.0 200 ok"), std::string::npos) << "round " << round;
        tls.Close(handle);
    }
}

} // namespace
