#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace nVorn
{

// An HTTP proxy as a proxy URL names it: "http://[user:password@]host[:port]".
struct ProxyServer
{
    std::string host;
    std::uint16_t port = 0;
    // Percent-decoded; sent only to the proxy, never written anywhere else.
    std::string user;
    std::string password;

    bool HasCredentials() const { return !user.empty() || !password.empty(); }
    // "host:port", for messages: without the credentials.
    std::string Text() const;
};

// Which TLS connections go through an HTTP proxy, from the variables the
// desktop's programs share: https_proxy names the proxy and no_proxy the hosts
// reached directly (the lower-case name is read first, the upper-case one when
// it is not set). Loopback hosts ("localhost", 127.0.0.0/8) are always reached
// directly, as Qt does for the launcher's other requests: a proxy's loopback
// is not ours.
//
// no_proxy is a comma-separated list; each entry may end in ":port" to
// exclude only that port:
//   "*"                    every host
//   "example.com"          that name and every name below it; a leading "."
//   ".example.com"         or "*." changes nothing
//   "192.0.2.7"            that address, written as an address
//   "192.0.2.0/24"         every address of that block
class ProxySettings
{
public:
    // No proxy: every connection is direct.
    ProxySettings() = default;
    // `proxyUrl` as https_proxy gives it, `noProxy` as no_proxy does.
    ProxySettings(const std::string& proxyUrl, const std::string& noProxy);
    // From the process environment as it is now.
    static ProxySettings FromEnvironment();

    // A proxy URL was given (a blank one gives none).
    bool IsSet() const { return m_set; }
    // The proxy URL names a proxy this transport can talk to; when it is set
    // and cannot be used, Problem says why (without the credentials).
    bool IsUsable() const { return m_set && m_problem.empty(); }
    const std::string& Problem() const { return m_problem; }
    const ProxyServer& Server() const { return m_server; }

    // True when a connection to host:port goes direct although a proxy is set.
    bool Excludes(const std::string& host, std::uint16_t port) const;
    // True when a connection to host:port goes through the proxy, or fails
    // for want of a usable one.
    bool AppliesTo(const std::string& host, std::uint16_t port) const
    {
        return m_set && !Excludes(host, port);
    }

private:
    struct Exclusion
    {
        enum Kind
        {
            kEverything,
            kDomain,
            kAddressBlock
        } kind = kDomain;
        std::string domain;
        std::uint32_t address = 0; // host order
        std::uint32_t mask = 0;
        std::uint16_t port = 0; // 0: every port
    };

    void ParseProxyUrl(const std::string& url);
    void ParseNoProxy(const std::string& list);

    bool m_set = false;
    std::string m_problem;
    ProxyServer m_server;
    std::vector<Exclusion> m_exclusions;
};

// The status of a proxy's answer to CONNECT, from its head (status line and
// header lines, with or without the blank line that ends them): the status
// code, or -1 when the head does not start with an HTTP/1.x status line.
// `reason` gets the status line's reason text, printable characters only.
int TunnelAnswerStatus(const std::string& head, std::string& reason);

// Asks the HTTP proxy at the other end of the connected socket `handle` for a
// tunnel to host:port (CONNECT, with the proxy's credentials when it has
// some) and reads the head of its answer, at most 16 KiB and nothing beyond
// it: after a 2xx answer the socket carries the tunnel. The exchange ends
// within `timeoutMs` (-1: no limit of its own); a shutdown of the handle ends
// it at once. Errors: the TCP category's closed-by-remote-host and timed-out,
// connection_refused for an answer other than 2xx, protocol_error for one
// that is not an HTTP answer, and the system's error of a failed send or
// receive. `message` says what happened, naming the proxy by host and port.
std::error_code ConnectTunnel(int handle, const std::string& host, std::uint16_t port,
                              const ProxyServer& proxy, int timeoutMs, std::string& message);

} // namespace nVorn
