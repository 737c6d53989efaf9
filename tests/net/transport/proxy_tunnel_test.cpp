// Which TLS connections go through the proxy the environment names, the
// CONNECT exchange against scripted proxies, and TLS sessions through a real
// proxy (tinyproxy) on loopback.
#include "net/transport/Address.h"
#include "net/transport/ConnectionAbort.h"
#include "net/transport/ProxyTunnel.h"
#include "net/transport/TCPErrorCategory.h"
#include "net/transport/TLS_Encryption.h"
#include "tests/support/TableRow.h"
#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace nVorn;

namespace
{

// ---------------------------------------------------------------------------
// The settings: the proxy URL and no_proxy

struct SettingsRow : testsupport::Row
{
    const char* proxyUrl;
    const char* noProxy;
    const char* host;
    std::uint16_t port;
    // "direct", "proxy" (with the server below) or "unusable"
    const char* route;
    const char* serverHost = "";
    std::uint16_t serverPort = 0;
    const char* user = "";
    const char* password = "";
};

class ProxySettingsTest : public ::testing::TestWithParam<SettingsRow>
{
};

TEST_P(ProxySettingsTest, RoutesTheHost)
{
    const SettingsRow& row = GetParam();
    const ProxySettings settings(row.proxyUrl, row.noProxy);
    const std::string route = !settings.AppliesTo(row.host, row.port) ? "direct"
                              : settings.IsUsable()                   ? "proxy"
                                                                      : "unusable";
    EXPECT_EQ(route, row.route) << settings.Problem();
    if (route == "proxy")
    {
        EXPECT_EQ(settings.Server().host, row.serverHost);
        EXPECT_EQ(settings.Server().port, row.serverPort);
        EXPECT_EQ(settings.Server().user, row.user);
        EXPECT_EQ(settings.Server().password, row.password);
        EXPECT_EQ(settings.Server().Text(),
                  std::string(row.serverHost) + ":" + std::to_string(row.serverPort));
    }
    if (route == "unusable")
    {
        EXPECT_NE(settings.Problem(), "");
        EXPECT_EQ(settings.Problem().find("secret"), std::string::npos) << "the credentials stay out of it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProxyUrls, ProxySettingsTest,
    ::testing::Values(
        SettingsRow{{"no proxy set"}, "", "", "example.com", 443, "direct"},
        SettingsRow{{"a blank setting names none"}, "  ", "", "example.com", 443, "direct"},
        SettingsRow{{"an http URL"},
                    "http://proxy.example:3128",
                    "",
                    "example.com",
                    443,
                    "proxy",
                    "proxy.example",
                    3128},
        SettingsRow{{"a path after the port"},
                    "http://proxy.example:3128/",
                    "",
                    "example.com",
                    443,
                    "proxy",
                    "proxy.example",
                    3128},
        SettingsRow{{"the scheme in capitals"},
                    "HTTP://proxy.example:3128",
                    "",
                    "example.com",
                    443,
                    "proxy",
                    "proxy.example",
                    3128},
        SettingsRow{
            {"no scheme is http"}, " 192.0.2.1:3128 ", "", "example.com", 443, "proxy", "192.0.2.1", 3128},
        SettingsRow{{"no port is 8080 as for Qt"},
                    "http://proxy.example",
                    "",
                    "example.com",
                    443,
                    "proxy",
                    "proxy.example",
                    8080},
        SettingsRow{{"percent-encoded credentials"},
                    "http://us%40er:p%3Ass%zz@proxy.example:3128",
                    "",
                    "example.com",
                    443,
                    "proxy",
                    "proxy.example",
                    3128,
                    "us@er",
                    "p:ss%zz"},
        SettingsRow{{"a user without a password"},
                    "http://user@proxy.example:1",
                    "",
                    "example.com",
                    443,
                    "proxy",
                    "proxy.example",
                    1,
                    "user",
                    ""},
        SettingsRow{{"a TLS proxy cannot be used"},
                    "https://user:secret@proxy.example:3128",
                    "",
                    "example.com",
                    443,
                    "unusable"},
        SettingsRow{{"a SOCKS proxy cannot be used"},
                    "socks5://proxy.example:1080",
                    "",
                    "example.com",
                    443,
                    "unusable"},
        SettingsRow{{"a port out of range"},
                    "http://user:secret@proxy.example:70000",
                    "",
                    "example.com",
                    443,
                    "unusable"},
        SettingsRow{
            {"a port that is no number"}, "http://proxy.example:http", "", "example.com", 443, "unusable"},
        SettingsRow{{"an IPv6 proxy"}, "http://[::1]:3128", "", "example.com", 443, "unusable"},
        SettingsRow{{"no proxy host"}, "http://user:secret@:3128", "", "example.com", 443, "unusable"}),
    testsupport::RowName());

INSTANTIATE_TEST_SUITE_P(
    NoProxy, ProxySettingsTest,
    ::testing::Values(
        SettingsRow{{"a name"}, "http://p:1", "example.com", "example.com", 443, "direct"},
        SettingsRow{
            {"a name below the entry"}, "http://p:1", "example.com", "www.example.com", 443, "direct"},
        SettingsRow{{"a name that only ends like the entry"},
                    "http://p:1",
                    "example.com",
                    "badexample.com",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{
            {"a name above the entry"}, "http://p:1", "www.example.com", "example.com", 443, "proxy", "p", 1},
        SettingsRow{{"a leading dot covers the name itself"},
                    "http://p:1",
                    ".example.com",
                    "example.com",
                    443,
                    "direct"},
        SettingsRow{{"a leading dot covers the names below"},
                    "http://p:1",
                    ".example.com",
                    "a.b.example.com",
                    443,
                    "direct"},
        SettingsRow{
            {"a leading star and dot"}, "http://p:1", "*.example.com", "a.example.com", 443, "direct"},
        SettingsRow{{"case and final dots do not matter"},
                    "http://p:1",
                    "Example.COM.",
                    "WWW.example.com.",
                    443,
                    "direct"},
        SettingsRow{{"a list with blanks and empty entries"},
                    "http://p:1",
                    " foo.test ,, example.com ",
                    "example.com",
                    443,
                    "direct"},
        SettingsRow{{"a host the list does not name"},
                    "http://p:1",
                    "foo.test,bar.test",
                    "example.com",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{{"a star alone covers every host"}, "http://p:1", "*", "example.com", 443, "direct"},
        SettingsRow{{"a star in a list"}, "http://p:1", "foo.test, *", "192.0.2.1", 443, "direct"},
        SettingsRow{
            {"an entry with the host's port"}, "http://p:1", "example.com:443", "example.com", 443, "direct"},
        SettingsRow{{"an entry with another port"},
                    "http://p:1",
                    "example.com:8443",
                    "example.com",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{{"an address"}, "http://p:1", "192.0.2.7", "192.0.2.7", 443, "direct"},
        SettingsRow{{"another address"}, "http://p:1", "192.0.2.7", "192.0.2.70", 443, "proxy", "p", 1},
        SettingsRow{{"an address in a block"}, "http://p:1", "192.0.2.0/24", "192.0.2.200", 443, "direct"},
        SettingsRow{{"an address outside the block"},
                    "http://p:1",
                    "192.0.2.0/24",
                    "192.0.3.1",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{{"a name is in no address block"},
                    "http://p:1",
                    "0.0.0.0/0",
                    "example.com",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{{"a block that is not one is ignored"},
                    "http://p:1",
                    "192.0.2.0/33",
                    "192.0.2.1",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{{"loopback addresses are direct"}, "http://p:1", "", "127.8.9.10", 443, "direct"},
        SettingsRow{{"localhost is direct"}, "http://p:1", "", "LOCALHOST", 443, "direct"},
        SettingsRow{
            {"names below localhost are direct"}, "http://p:1", "", "localhost.localdomain", 443, "direct"},
        SettingsRow{{"a name that starts like localhost is not"},
                    "http://p:1",
                    "",
                    "localhostx.example",
                    443,
                    "proxy",
                    "p",
                    1},
        SettingsRow{{"an excluded host goes direct beside an unusable proxy"},
                    "socks5://p:1",
                    "example.com",
                    "example.com",
                    443,
                    "direct"},
        SettingsRow{{"any other host fails for want of a usable proxy"},
                    "socks5://p:1",
                    "example.com",
                    "example.org",
                    443,
                    "unusable"}),
    testsupport::RowName());

struct EnvironmentRow : testsupport::Row
{
    std::optional<std::string> lowerProxy, upperProxy, lowerNoProxy, upperNoProxy;
    // the proxy that example.com is reached through; "" for none
    const char* proxy;
};

class ProxyEnvironmentTest : public ::testing::TestWithParam<EnvironmentRow>
{
};

TEST_P(ProxyEnvironmentTest, LowerCaseNamesComeFirst)
{
    const EnvironmentRow& row = GetParam();
    testsupport::ScopedEnv lowerProxy("https_proxy", row.lowerProxy);
    testsupport::ScopedEnv upperProxy("HTTPS_PROXY", row.upperProxy);
    testsupport::ScopedEnv lowerNoProxy("no_proxy", row.lowerNoProxy);
    testsupport::ScopedEnv upperNoProxy("NO_PROXY", row.upperNoProxy);
    const ProxySettings settings = ProxySettings::FromEnvironment();
    EXPECT_EQ(settings.AppliesTo("example.com", 443) ? settings.Server().Text() : "", row.proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyEnvironmentTest,
    ::testing::Values(
        EnvironmentRow{{"none set"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
        EnvironmentRow{
            {"the lower-case name"}, "http://lower:1", std::nullopt, std::nullopt, std::nullopt, "lower:1"},
        EnvironmentRow{{"the upper-case name alone"},
                       std::nullopt,
                       "http://upper:2",
                       std::nullopt,
                       std::nullopt,
                       "upper:2"},
        EnvironmentRow{
            {"both names"}, "http://lower:1", "http://upper:2", std::nullopt, std::nullopt, "lower:1"},
        EnvironmentRow{{"an empty lower-case name hides the upper-case one"},
                       "",
                       "http://upper:2",
                       std::nullopt,
                       std::nullopt,
                       ""},
        EnvironmentRow{{"no_proxy"}, "http://lower:1", std::nullopt, "example.com", std::nullopt, ""},
        EnvironmentRow{{"NO_PROXY alone"}, "http://lower:1", std::nullopt, std::nullopt, "example.com", ""},
        EnvironmentRow{{"no_proxy before NO_PROXY"},
                       "http://lower:1",
                       std::nullopt,
                       "other.test",
                       "example.com",
                       "lower:1"}),
    testsupport::RowName());

// ---------------------------------------------------------------------------
// The answer's status line

struct StatusRow : testsupport::Row
{
    const char* head;
    int status;
    const char* reason;
};

class TunnelAnswerStatusTest : public ::testing::TestWithParam<StatusRow>
{
};

TEST_P(TunnelAnswerStatusTest, ReadsTheStatusLine)
{
    const StatusRow& row = GetParam();
    std::string reason = "stale";
    EXPECT_EQ(TunnelAnswerStatus(row.head, reason), row.status);
    EXPECT_EQ(reason, row.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, TunnelAnswerStatusTest,
    ::testing::Values(
        StatusRow{{"a tunnel"}, "HTTP/1.1 200 Connection established\r\n\r\n", 200, "Connection established"},
        StatusRow{{"HTTP 1.0 without the blank line"}, "HTTP/1.0 200 OK\r\n", 200, "OK"},
        StatusRow{{"no reason"}, "HTTP/1.1 204\r\n\r\n", 204, ""},
        StatusRow{{"bare line feeds"}, "HTTP/1.1 200 OK\n\n", 200, "OK"},
        StatusRow{{"a refusal with headers"},
                  "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
                  407,
                  "Proxy Authentication Required"},
        StatusRow{
            {"control characters leave the reason"}, "HTTP/1.1 403 No\x1b[1mpe\r\n\r\n", 403, "No[1mpe"},
        StatusRow{{"HTTP 2 is not an answer to CONNECT"}, "HTTP/2 200\r\n\r\n", -1, ""},
        StatusRow{{"a status of two digits"}, "HTTP/1.1 20 OK\r\n\r\n", -1, ""},
        StatusRow{{"a status of four digits"}, "HTTP/1.1 2000 OK\r\n\r\n", -1, ""},
        StatusRow{{"another protocol"}, "SSH-2.0-OpenSSH_9.2\r\n\r\n", -1, ""},
        StatusRow{{"nothing"}, "", -1, ""}),
    testsupport::RowName());

// ---------------------------------------------------------------------------
// The CONNECT exchange against scripted proxies

int connectTo(int port)
{
    const int handle = testsupport::connectLoopback(port);
    EXPECT_GE(handle, 0);
    return handle;
}

// What arrives on the handle within a second.
std::string readSome(int handle)
{
    pollfd p{handle, POLLIN, 0};
    char buffer[256];
    if (::poll(&p, 1, 1000) <= 0)
        return "";
    const ssize_t n = ::recv(handle, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

struct ExchangeRow : testsupport::Row
{
    const char* mode; // tcp_peer.py mode: "reply" or "reply-close"
    std::string answer;
    std::error_code error;
    const char* inMessage; // part of the message; "" for none
    const char* leftOver;  // what the handle carries after the exchange
};

class ConnectTunnelTest : public ::testing::TestWithParam<ExchangeRow>
{
};

TEST_P(ConnectTunnelTest, AsksForTheTunnelAndReadsTheHeadOnly)
{
    const ExchangeRow& row = GetParam();
    testsupport::PythonPeer proxy(row.mode, row.answer, {"--report"});
    const int handle = connectTo(proxy.port());
    ProxyServer server;
    server.host = "127.0.0.1";
    server.port = static_cast<std::uint16_t>(proxy.port());
    std::string message = "stale";
    const std::error_code error = ConnectTunnel(handle, "service.example", 443, server, 10000, message);
    EXPECT_EQ(error, row.error) << message;
    EXPECT_NE(message.find(row.inMessage), std::string::npos) << message;
    if (!error)
        EXPECT_EQ(message, "");
    else
        EXPECT_NE(message.find("The proxy 127.0.0.1:" + std::to_string(proxy.port())), std::string::npos);
    // a prefix is enough for the long one
    if (*row.leftOver)
    {
        EXPECT_EQ(readSome(handle).substr(0, std::strlen(row.leftOver)), row.leftOver);
    }
    ::close(handle);
    EXPECT_TRUE(testsupport::waitUntil([&] { return proxy.log().find("replied") != std::string::npos; }));
    EXPECT_NE(
        proxy.log().find("CONNECT service.example:443 HTTP/1.1\r\nHost: service.example:443\r\n\r\nreplied"),
        std::string::npos)
        << proxy.log();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConnectTunnelTest,
    ::testing::Values(ExchangeRow{{"a 200 opens the tunnel and leaves what follows to it"},
                                  "reply",
                                  "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\nServerHello",
                                  {},
                                  "",
                                  "ServerHello"},
                      ExchangeRow{{"bare line feeds end the head too"},
                                  "reply",
                                  "HTTP/1.0 200 OK\n\nServerHello",
                                  {},
                                  "",
                                  "ServerHello"},
                      ExchangeRow{{"a 403 refuses the tunnel"},
                                  "reply",
                                  "HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope",
                                  std::make_error_code(std::errc::connection_refused),
                                  "refused the tunnel to service.example:443: 403 Forbidden.",
                                  "nope"},
                      ExchangeRow{{"a 407 asks for credentials"},
                                  "reply",
                                  "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
                                  std::make_error_code(std::errc::connection_refused),
                                  "407 Proxy Authentication Required",
                                  ""},
                      ExchangeRow{{"an answer that is not HTTP"},
                                  "reply",
                                  "SSH-2.0-OpenSSH_9.2\r\n\r\n",
                                  std::make_error_code(std::errc::protocol_error),
                                  "in HTTP",
                                  ""},
                      ExchangeRow{{"a head that does not end"},
                                  "reply",
                                  "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x'),
                                  std::make_error_code(std::errc::protocol_error),
                                  "more than 16 KiB",
                                  "x"},
                      ExchangeRow{{"a proxy that closes in the middle of the head"},
                                  "reply-close",
                                  "HTTP/1.1 200 OK\r\n",
                                  make_error_code(tcp_error::closed_by_remote_host),
                                  "closed the connection before it answered",
                                  ""}),
    testsupport::RowName());

TEST(ConnectTunnelRequestTest, CredentialsGoAsBasicAuthorization)
{
    testsupport::PythonPeer proxy("reply", "HTTP/1.1 200 OK\r\n\r\n", {"--report"});
    const int handle = connectTo(proxy.port());
    ProxyServer server;
    server.host = "127.0.0.1";
    server.port = static_cast<std::uint16_t>(proxy.port());
    server.user = "us@er";
    server.password = "p:ss";
    std::string message;
    EXPECT_FALSE(ConnectTunnel(handle, "10.1.2.3", 8443, server, 10000, message)) << message;
    ::close(handle);
    EXPECT_TRUE(testsupport::waitUntil([&] { return proxy.log().find("replied") != std::string::npos; }));
    EXPECT_NE(proxy.log().find("CONNECT 10.1.2.3:8443 HTTP/1.1\r\nHost: 10.1.2.3:8443\r\n"
                               "Proxy-Authorization: Basic dXNAZXI6cDpzcw==\r\n\r\nreplied"),
              std::string::npos)
        << proxy.log();
}

TEST(ConnectTunnelWaitTest, ASilentProxyTimesOut)
{
    testsupport::PythonPeer proxy("hold");
    const int handle = connectTo(proxy.port());
    ProxyServer server;
    server.host = "127.0.0.1";
    server.port = static_cast<std::uint16_t>(proxy.port());
    std::string message;
    EXPECT_EQ(ConnectTunnel(handle, "service.example", 443, server, 200, message),
              make_error_code(tcp_error::timed_out));
    EXPECT_NE(message.find("did not answer the tunnel request to service.example:443 in time"),
              std::string::npos)
        << message;
    ::close(handle);
}

TEST(ConnectTunnelWaitTest, AShutDownEndsTheWaitAtOnce)
{
    testsupport::PythonPeer proxy("hold", "", {"--report"});
    const int handle = connectTo(proxy.port());
    ProxyServer server;
    server.host = "127.0.0.1";
    server.port = static_cast<std::uint16_t>(proxy.port());
    std::string message;
    auto exchange =
        std::async(std::launch::async,
                   [&] { return ConnectTunnel(handle, "service.example", 443, server, -1, message); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return proxy.log().find("received") != std::string::npos; },
                                       std::chrono::seconds(10)));
    ConnectionAbort::ShutDown(handle);
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(exchange.get());
    ::close(handle);
}

// ---------------------------------------------------------------------------
// TLS sessions through tinyproxy

constexpr std::uint32_t kLoopback = 0x7F000001;
// Only the proxy knows this name: it is the name of the "other" test
// certificate, resolved by the proxy to the loopback server.
const char* const kServiceName = "other.invalid";

struct SessionRow : testsupport::Row
{
    const char* certificate;       // served by the TLS peer
    std::vector<int> connectPorts; // of the proxy; {-1} for the TLS peer's port alone
    const char* proxyUrl;          // "<proxy>" for tinyproxy's, "<closed>" for a port nobody listens on
    const char* noProxy;
    const char* refusal; // in the connect's message; nullptr when the session works
    bool viaProxy;       // the proxy got the CONNECT
};

class ProxySessionTest : public ::testing::TestWithParam<SessionRow>
{
protected:
    testsupport::ScopedTrustFile trust{testsupport::TestCertificates::instance().caFile()};
};

TEST_P(ProxySessionTest, RunsTheSessionThroughTheTunnel)
{
    const SessionRow& row = GetParam();
    testsupport::OpenSslServer server(row.certificate);
    testsupport::TinyProxy::Options options;
    options.hosts = {{kServiceName, "127.0.0.1"}};
    for (const int port : row.connectPorts)
        options.connectPorts.push_back(port < 0 ? server.port() : port);
    testsupport::TinyProxy proxy(options);

    std::string proxyUrl = row.proxyUrl;
    if (proxyUrl == "<proxy>")
        proxyUrl = proxy.url();
    else if (proxyUrl == "<closed>")
        proxyUrl = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
    testsupport::ScopedEnv https("https_proxy", proxyUrl);
    testsupport::ScopedEnv no("no_proxy", std::string(row.noProxy));

    // named for the certificate; a direct connect goes to the loopback address
    Address address(kServiceName, static_cast<std::uint16_t>(server.port()), 1);
    address.SetIPv4(kLoopback);
    TLS_Encryption tls;
    const int handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    std::string message;
    const int result = tls.Connect(handle, address, [&](int, const std::string& m) { message = m; });
    if (!row.refusal)
    {
        ASSERT_EQ(result, 0) << message;
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(tls.Send(handle, request.data(), request.size(), 0), static_cast<int>(request.size()));
        std::string answer;
        char buffer[4096];
        testsupport::waitUntil(
            [&]
            {
                const int n = tls.Receive(handle, buffer, sizeof buffer, 0);
                if (n > 0)
                    answer.append(buffer, static_cast<std::size_t>(n));
                return answer.find("\r\n\r\n") != std::string::npos || (n <= 0 && errno != EWOULDBLOCK);
            },
            std::chrono::seconds(10));
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 ok", 0), 0u) << answer;
    }
    else
    {
        EXPECT_NE(result, 0);
        EXPECT_NE(message.find(row.refusal), std::string::npos) << message;
    }
    tls.Close(handle);

    const std::vector<std::string> expected{std::string(kServiceName) + ":" + std::to_string(server.port())};
    EXPECT_EQ(proxy.connects(), row.viaProxy ? expected : std::vector<std::string>()) << proxy.log();
}

INSTANTIATE_TEST_SUITE_P(
    Tinyproxy, ProxySessionTest,
    ::testing::Values(
        SessionRow{{"the session runs through the tunnel"}, "other", {}, "<proxy>", "", nullptr, true},
        SessionRow{{"the certificate is checked against the service s name, not the proxy s"},
                   "server",
                   {},
                   "<proxy>",
                   "",
                   "The certificate of other.invalid was refused",
                   true},
        SessionRow{{"a proxy that refuses CONNECT to the port"},
                   "other",
                   {443},
                   "<proxy>",
                   "",
                   "refused the tunnel to other.invalid:",
                   true},
        SessionRow{{"a proxy that allows the port"}, "other", {-1}, "<proxy>", "", nullptr, true},
        SessionRow{{"no_proxy sends the session direct"}, "other", {}, "<proxy>", ".invalid", nullptr, false},
        SessionRow{{"a proxy that is not there"}, "other", {}, "<closed>", "", "could not be reached", false},
        SessionRow{{"a proxy whose name does not resolve"},
                   "other",
                   {},
                   "http://proxy.invalid:3128",
                   "",
                   "The proxy host proxy.invalid could not be resolved",
                   false},
        SessionRow{{"a proxy setting that cannot be used is not gone around"},
                   "other",
                   {},
                   "socks5://127.0.0.1:1080",
                   "",
                   "only HTTP proxies",
                   false}),
    testsupport::RowName());

} // namespace
