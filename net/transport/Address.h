#pragma once

#include "net/thread/Mutex.h"

#include <cstdint>
#include <string>

namespace nVorn
{

// An IPv4 endpoint: address in host byte order, port, the encryption mode to
// connect with (0 plain, 1 TLS) and the host name it was built from.
class Address
{
public:
    static constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;

    Address() = default;
    Address(std::uint32_t ipv4, std::uint16_t port, int encryptionMode = 0);
    // Resolves `host` (a name or a dotted address) at once.
    Address(const std::string& host, std::uint16_t port, int encryptionMode = 0);
    virtual ~Address() = default;

    Address(const Address& other);
    Address& operator=(const Address& other);

    bool IsResolved() const;
    std::uint32_t GetIPv4() const;
    std::uint16_t GetPort() const;
    int GetEncryptionMode() const;
    int GetKind() const;
    std::string GetHostName() const;
    // No address and no port.
    bool IsEmpty() const;

    void SetIPv4(std::uint32_t ipv4);
    void SetPort(std::uint16_t port);
    void SetEncryptionMode(int mode);
    void SetKind(int kind);
    // Stores the name and resolves it; false when it does not resolve.
    bool SetHost(const std::string& host);

    // Dotted text ("127.0.0.1") of the address.
    std::string ToString() const;

    // A host name or dotted address to an IPv4 address in host order, 0 when
    // it does not resolve. Text without letters is taken as a dotted address.
    static std::uint32_t Resolve(const std::string& host);
    // This machine's host name; empty on failure.
    static std::string LocalHostName();

private:
    mutable tVorn::Mutex m_mutex;
    bool m_resolved = false;
    std::uint32_t m_ipv4 = 0;
    std::uint16_t m_port = 0;
    int m_encryptionMode = 0;
    int m_kind = 1;
    std::string m_hostName;
};

} // namespace nVorn
