/*
 * Decides whether TLS connections use an HTTP proxy and opens the tunnel through it. ProxySettings
 * parses a proxy URL and a no_proxy list into a server and a set of exclusions, and Excludes then
 * matches a host and port against them. ConnectTunnel sends a CONNECT request on a connected
 * socket and reads the answer head. It peeks at the incoming bytes and then receives exactly the
 * head's bytes, so the tunnel's first bytes stay in the socket. One deadline covers both the
 * sending and the reading.
 */
#include "net/transport/ProxyTunnel.h"

#include "net/transport/TCPErrorCategory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

namespace nVorn
{

namespace
{

// Qt's default for a proxy URL without a port, so that both of the
// launcher's network stacks reach the same proxy.
constexpr std::uint16_t kDefaultProxyPort = 8080;
// A proxy's answer to CONNECT is a status line and a few headers.
constexpr std::size_t kMaxAnswerHead = 16 * 1024;

std::string Trimmed(const std::string& text)
{
    // Spaces, tabs, carriage returns and line feeds are stripped, and an all-blank text gives an
    // empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A name compared as DNS compares it: in any case, a final "." or not.
std::string CanonicalHost(const std::string& host)
{
    // For example, " Example.COM.. " becomes "example.com".
    std::string name = Lower(Trimmed(host));
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool IsDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// 1 to 65535 in decimal; 0 otherwise.
std::uint16_t PortNumber(const std::string& text)
{
    // The five-digit limit keeps strtoul away from huge values. "65536" still parses but is over
    // 0xFFFF and gives 0, and "0" also gives 0, so it counts as invalid.
    if (!IsDigits(text) || text.size() > 5)
        return 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

// A dotted IPv4 address in its strict form, in host order.
bool ParseIPv4(const std::string& text, std::uint32_t& address)
{
    in_addr a{};
    // With AF_INET, inet_pton accepts only four dotted decimal parts, so shorthand such as "127.1"
    // is rejected.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address = ntohl(a.s_addr);
    return true;
}

std::string PercentDecoded(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Only a '%' followed by two hex digits is decoded, so "p%3Aw" gives "p:w" while a
        // trailing "%4" is kept as it is.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            decoded += text[i];
    }
    return decoded;
}

std::string Base64(const std::string& bytes)
{
    // EVP_EncodeBlock writes 4 characters for every 3 input bytes plus a terminating NUL, hence
    // the extra byte. Five input bytes reserve 4*2+1 = 9 and return a length of 8, which the
    // resize keeps.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return encoded;
}

bool IsLoopback(const std::string& host)
{
    std::uint32_t address = 0;
    return host == "localhost" || host.rfind("localhost.", 0) == 0 ||
           (ParseIPv4(host, address) && (address >> 24) == 127);
}

// Where the head that `text` starts with ends (just after its blank line),
// looking from `from` on; npos while it has not ended. Bare line feeds count
// as line ends too.
std::size_t HeadEnd(const std::string& text, std::size_t from)
{
    // The scan starts at index 1 or later because each step looks back at text[i-1]. For "HTTP/1.1
    // 200 OK\r\n\r\n", the final '\n' at index 18 follows '\r' and '\n', so 19, the full length,
    // is returned.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < text.size(); ++i)
    {
        if (text[i] != '\n')
            continue;
        if (text[i - 1] == '\n' || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n'))
            return i + 1;
    }
    return std::string::npos;
}

using Clock = std::chrono::steady_clock;

// Waits for `events` on the handle until the deadline (none when `limited` is
// false); false when the time ran out.
bool WaitUntil(int handle, short events, bool limited, Clock::time_point deadline)
{
    for (;;)
    {
        int waitMs = -1;
        if (limited)
        {
            // The time left is recomputed on each pass, so a poll cut short by EINTR never extends
            // the deadline. A waitMs of -1 makes poll wait without a limit.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            waitMs = static_cast<int>(left.count());
        }
        pollfd p{handle, events, 0};
        const int result = ::poll(&p, 1, waitMs);
        if (result > 0)
            return true; // ready, or an error the next call reports
        if (result < 0 && errno != EINTR)
            return true;
    }
}

std::error_code SystemError(int errnoValue)
{
    return std::error_code(errnoValue, std::system_category());
}

// Restores the handle's blocking mode at the end of the exchange.
class NonBlocking
{
public:
    // When F_GETFL fails, m_flags is negative and the handle is left untouched, both here and in
    // the destructor.
    explicit NonBlocking(int handle) : m_handle(handle), m_flags(fcntl(handle, F_GETFL))
    {
        if (m_flags >= 0)
            fcntl(handle, F_SETFL, m_flags | O_NONBLOCK);
    }
    ~NonBlocking()
    {
        if (m_flags >= 0)
            fcntl(m_handle, F_SETFL, m_flags);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    int m_handle;
    int m_flags;
};

} // namespace

std::string ProxyServer::Text() const
{
    return host + ":" + std::to_string(port);
}

ProxySettings::ProxySettings(const std::string& proxyUrl, const std::string& noProxy)
{
    ParseProxyUrl(proxyUrl);
    ParseNoProxy(noProxy);
}

ProxySettings ProxySettings::FromEnvironment()
{
    // getenv returns null only for an unset variable, so a lower-case variable set to an empty
    // value still wins over the upper-case one.
    const auto read = [](const char* lower, const char* upper)
    {
        const char* value = std::getenv(lower);
        if (!value)
            value = std::getenv(upper);
        return std::string(value ? value : "");
    };
    return ProxySettings(read("https_proxy", "HTTPS_PROXY"), read("no_proxy", "NO_PROXY"));
}

void ProxySettings::ParseProxyUrl(const std::string& url)
{
    const std::string text = Trimmed(url);
    // m_set stays true even when parsing later records a problem, and IsUsable is what separates
    // the two cases.
    m_set = !text.empty();
    if (!m_set)
        return;

    std::string rest = text;
    // Without a scheme, the whole text is read as the authority, for example "proxy:3128".
    const auto schemeEnd = text.find("://");
    if (schemeEnd != std::string::npos)
    {
        const std::string scheme = Lower(text.substr(0, schemeEnd));
        if (scheme != "http")
        {
            m_problem = "The proxy setting names a " + scheme + " proxy; only HTTP proxies are supported.";
            return;
        }
        rest = text.substr(schemeEnd + 3);
    }
    // Any path, query or fragment after the authority is ignored.
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    if (at != std::string::npos)
    {
        const std::string userInfo = authority.substr(0, at);
        const auto colon = userInfo.find(':');
        m_server.user = PercentDecoded(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            m_server.password = PercentDecoded(userInfo.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority.front() == '[')
    {
        m_problem = "The proxy setting names an IPv6 address; only IPv4 is supported.";
        return;
    }
    // Without a colon, substr(0, npos) keeps the whole authority as the host. "host:" with nothing
    // after the colon keeps the default port.
    const auto colon = authority.rfind(':');
    m_server.host = authority.substr(0, colon);
    m_server.port = kDefaultProxyPort;
    if (colon != std::string::npos && colon + 1 < authority.size())
    {
        m_server.port = PortNumber(authority.substr(colon + 1));
        if (m_server.port == 0)
        {
            m_problem = "The proxy setting has no valid port for " + m_server.host + ".";
            return;
        }
    }
    if (m_server.host.empty())
        m_problem = "The proxy setting names no proxy host.";
}

void ProxySettings::ParseNoProxy(const std::string& list)
{
    std::size_t start = 0;
    // The loop runs while start is at most the size so that the entry after the last comma is
    // read, and setting start to size+1 ends it. Empty entries such as the middle of "a,,b" are
    // skipped.
    while (start <= list.size())
    {
        const auto comma = list.find(',', start);
        std::string entry = Lower(Trimmed(list.substr(start, comma - start)));
        start = comma == std::string::npos ? list.size() + 1 : comma + 1;
        if (entry.empty())
            continue;

        Exclusion exclusion;
        // one colon followed by digits is a port; IPv6 entries have more
        const auto colon = entry.rfind(':');
        // An entry with exactly one colon must end in a valid port, otherwise the whole entry is
        // dropped, as with "example.com:0".
        if (colon != std::string::npos && entry.find(':') == colon)
        {
            exclusion.port = PortNumber(entry.substr(colon + 1));
            if (exclusion.port == 0)
                continue;
            entry.erase(colon);
        }
        if (entry == "*")
        {
            exclusion.kind = Exclusion::kEverything;
            m_exclusions.push_back(exclusion);
            continue;
        }
        const auto slash = entry.find('/');
        std::uint32_t address = 0;
        if (ParseIPv4(entry.substr(0, slash), address))
        {
            unsigned bits = 32;
            if (slash != std::string::npos)
            {
                const std::string prefix = entry.substr(slash + 1);
                if (!IsDigits(prefix) || prefix.size() > 2 || std::stoul(prefix) > 32)
                    continue;
                bits = static_cast<unsigned>(std::stoul(prefix));
            }
            exclusion.kind = Exclusion::kAddressBlock;
            // Shifting a 32-bit value by 32 is undefined in C++, so a /0 prefix is given a mask of
            // 0 directly. For /8, the mask is 0xFF000000.
            exclusion.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
            exclusion.address = address & exclusion.mask;
            m_exclusions.push_back(exclusion);
            continue;
        }
        // "*.example.com" and ".example.com" both reduce to "example.com". Entries that still
        // contain '/' or '*' after that are dropped.
        if (entry.rfind("*.", 0) == 0)
            entry.erase(0, 2);
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        exclusion.domain = CanonicalHost(entry);
        if (!exclusion.domain.empty() && exclusion.domain.find_first_of("/*") == std::string::npos)
            m_exclusions.push_back(exclusion);
    }
}

bool ProxySettings::Excludes(const std::string& rawHost, std::uint16_t port) const
{
    const std::string host = CanonicalHost(rawHost);
    if (IsLoopback(host))
        return true;
    std::uint32_t address = 0;
    const bool isAddress = ParseIPv4(host, address);
    for (const Exclusion& exclusion : m_exclusions)
    {
        // An exclusion with port 0 applies to every port, and the first matching exclusion
        // decides.
        if (exclusion.port != 0 && exclusion.port != port)
            continue;
        switch (exclusion.kind)
        {
        case Exclusion::kEverything:
            return true;
        case Exclusion::kAddressBlock:
            if (isAddress && (address & exclusion.mask) == exclusion.address)
                return true;
            break;
        case Exclusion::kDomain:
            if (!isAddress &&
                (host == exclusion.domain || (host.size() > exclusion.domain.size() &&
                                              host.compare(host.size() - exclusion.domain.size(),
                                                           std::string::npos, exclusion.domain) == 0 &&
                                              host[host.size() - exclusion.domain.size() - 1] == '.')))
                return true;
            break;
        }
    }
    return false;
}

int TunnelAnswerStatus(const std::string& head, std::string& reason)
{
    reason.clear();
    std::string line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // "HTTP/1.x SSS" and, after a space, the reason
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 ||
        !std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ' ||
        !IsDigits(line.substr(9, 3)) || (line.size() > 12 && line[12] != ' '))
        return -1;
    // The reason keeps only printable ASCII from at most 200 characters. "HTTP/1.1 407 Proxy
    // Authentication Required" gives 407 and that reason, and a bare "HTTP/1.1 200" gives 200 with
    // an empty reason.
    if (line.size() > 13)
    {
        for (const char c : line.substr(13, 200))
            if (c >= ' ' && c <= '~')
                reason += c;
    }
    return std::stoi(line.substr(9, 3));
}

std::error_code ConnectTunnel(int handle, const std::string& host, std::uint16_t port,
                              const ProxyServer& proxy, int timeoutMs, std::string& message)
{
    const std::string target = host + ":" + std::to_string(port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (proxy.HasCredentials())
        request += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
    request += "\r\n";

    const bool limited = timeoutMs >= 0;
    // The deadline is fixed once, so the send and the read share a single time budget.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    const std::string by = "The proxy " + proxy.Text();
    const auto timedOut = [&]
    {
        message = by + " did not answer the tunnel request to " + target + " in time.";
        return make_error_code(tcp_error::timed_out);
    };
    NonBlocking nonBlocking(handle);

    for (std::size_t sent = 0; sent < request.size();)
    {
        // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE instead of raising
        // SIGPIPE. A partial send just advances the offset.
        const ssize_t n = ::send(handle, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n >= 0)
        {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            const int error = errno;
            message = by + " could not be sent the tunnel request: " + std::strerror(error) + ".";
            return SystemError(error);
        }
        if (!WaitUntil(handle, POLLOUT, limited, deadline))
            return timedOut();
    }

    // Read the head and not a byte more: what follows belongs to the tunnel.
    std::string head;
    char buffer[4096];
    for (;;)
    {
        if (!WaitUntil(handle, POLLIN, limited, deadline))
            return timedOut();
        // The peek is capped so that the head can never grow past kMaxAnswerHead.
        const std::size_t room = std::min(sizeof buffer, kMaxAnswerHead - head.size());
        const ssize_t peeked = ::recv(handle, buffer, room, MSG_PEEK);
        if (peeked < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            const int error = errno;
            message = by + " could not be read from: " + std::strerror(error) + ".";
            return SystemError(error);
        }
        if (peeked == 0)
        {
            message = by + " closed the connection before it answered the tunnel request to " + target + ".";
            return make_error_code(tcp_error::closed_by_remote_host);
        }
        const std::size_t before = head.size();
        // The scan restarts three bytes before the old end of the head, so a "\n\r\n" split across
        // two reads is still found. The end position counts from the start of the head, so end -
        // before is the number of new bytes that belong to it.
        const std::size_t end = HeadEnd(head + std::string(buffer, static_cast<std::size_t>(peeked)),
                                        before < 3 ? 0 : before - 3);
        const std::size_t take = end == std::string::npos ? static_cast<std::size_t>(peeked) : end - before;
        // the bytes are there already: this takes them at once
        const ssize_t taken = ::recv(handle, buffer, take, 0);
        if (taken > 0)
            head.append(buffer, static_cast<std::size_t>(taken));
        // The loop exits only once every byte up to the end of the head has been taken. If recv
        // took fewer bytes, the next pass peeks at the rest.
        if (end != std::string::npos && head.size() == end)
            break;
        if (head.size() >= kMaxAnswerHead)
        {
            message = by + " answered the tunnel request with a head of more than 16 KiB.";
            return std::make_error_code(std::errc::protocol_error);
        }
    }

    std::string reason;
    const int status = TunnelAnswerStatus(head, reason);
    if (status < 0)
    {
        message = by + " did not answer the tunnel request to " + target + " in HTTP.";
        return std::make_error_code(std::errc::protocol_error);
    }
    // Any status outside 200–299 is refused. For example, 407 gives "The proxy host:port refused
    // the tunnel to target: 407 Proxy Authentication Required."
    if (status < 200 || status > 299)
    {
        message = by + " refused the tunnel to " + target + ": " + std::to_string(status) +
                  (reason.empty() ? std::string() : " " + reason) + ".";
        return std::make_error_code(std::errc::connection_refused);
    }
    // On success, the message is cleared so that the caller sees no leftover text.
    message.clear();
    return std::error_code();
}

} // namespace nVorn
