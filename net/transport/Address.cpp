/*
 * Implements the IPv4 endpoint whose getters and setters each take the object's own mutex, so one
 * Address can be read and changed from several threads. The address is kept in host byte order and
 * turned into network order only for inet_ntop. Names become addresses through Resolve, which runs
 * before the lock is taken.
 */
#include "net/transport/Address.h"

#include <arpa/inet.h>
#include <cctype>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nVorn
{

using tVorn::MutexLock;

// Counts as resolved whatever the number, even 0, and leaves the host name empty.
Address::Address(std::uint32_t ipv4, std::uint16_t port, int encryptionMode)
    : m_resolved(true), m_ipv4(ipv4), m_port(port), m_encryptionMode(encryptionMode)
{
}

Address::Address(const std::string& host, std::uint16_t port, int encryptionMode)
    : m_port(port), m_encryptionMode(encryptionMode)
{
    // A name that fails leaves the address 0 and IsResolved false; the constructor reports nothing
    // else.
    SetHost(host);
}

Address::Address(const Address& other)
{
    *this = other;
}

Address& Address::operator=(const Address& other)
{
    // Without this check PairLock would be handed the same mutex twice.
    if (this == &other)
        return *this;
    tVorn::PairLock lock(m_mutex, other.m_mutex);
    m_resolved = other.m_resolved;
    m_ipv4 = other.m_ipv4;
    m_port = other.m_port;
    m_encryptionMode = other.m_encryptionMode;
    m_kind = other.m_kind;
    m_hostName = other.m_hostName;
    return *this;
}

bool Address::IsResolved() const
{
    MutexLock lock(m_mutex);
    return m_resolved;
}

std::uint32_t Address::GetIPv4() const
{
    MutexLock lock(m_mutex);
    return m_ipv4;
}

std::uint16_t Address::GetPort() const
{
    MutexLock lock(m_mutex);
    return m_port;
}

int Address::GetEncryptionMode() const
{
    MutexLock lock(m_mutex);
    return m_encryptionMode;
}

int Address::GetKind() const
{
    MutexLock lock(m_mutex);
    return m_kind;
}

std::string Address::GetHostName() const
{
    MutexLock lock(m_mutex);
    return m_hostName;
}

bool Address::IsEmpty() const
{
    MutexLock lock(m_mutex);
    // Only address and port count: an unresolved name with port 0 is empty although m_hostName is
    // set.
    return m_ipv4 == 0 && m_port == 0;
}

void Address::SetIPv4(std::uint32_t ipv4)
{
    MutexLock lock(m_mutex);
    m_ipv4 = ipv4;
    m_resolved = true;
}

void Address::SetPort(std::uint16_t port)
{
    MutexLock lock(m_mutex);
    m_port = port;
}

void Address::SetEncryptionMode(int mode)
{
    MutexLock lock(m_mutex);
    m_encryptionMode = mode;
}

void Address::SetKind(int kind)
{
    MutexLock lock(m_mutex);
    m_kind = kind;
}

bool Address::SetHost(const std::string& host)
{
    // Resolving may take long; do it outside the lock.
    const std::uint32_t ipv4 = Resolve(host);
    MutexLock lock(m_mutex);
    // The name is stored even when it does not resolve, and a failed lookup overwrites any earlier
    // address with 0.
    m_hostName = host;
    m_ipv4 = ipv4;
    m_resolved = ipv4 != 0;
    return m_resolved;
}

std::string Address::ToString() const
{
    in_addr address{};
    address.s_addr = htonl(GetIPv4());
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::uint32_t Address::Resolve(const std::string& host)
{
    if (host.empty())
        return 0;
    bool hasLetter = false;
    for (unsigned char c : host)
        hasLetter = hasLetter || std::isalpha(c);
    if (!hasLetter)
    {
        if (host == "255.255.255.255")
            return kBroadcast;
        in_addr address{};
        if (inet_aton(host.c_str(), &address) == 0)
            return 0;
        return ntohl(address.s_addr);
    }

    addrinfo* results = nullptr;
    // No hints, so every family comes back; the loop keeps the first IPv4 entry, and a name with
    // only IPv6 addresses gives 0.
    if (getaddrinfo(host.c_str(), nullptr, nullptr, &results) != 0 || !results)
        return 0;
    std::uint32_t ipv4 = 0;
    for (const addrinfo* entry = results; entry; entry = entry->ai_next)
    {
        if (entry->ai_family == AF_INET && entry->ai_addr)
        {
            ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(results);
    return ipv4;
}

std::string Address::LocalHostName()
{
    char name[256] = {};
    // Passing 255 of 256 zeroed bytes keeps the last byte zero, so a truncated name is still
    // terminated.
    if (gethostname(name, 255) != 0)
        return std::string();
    return name;
}

} // namespace nVorn
