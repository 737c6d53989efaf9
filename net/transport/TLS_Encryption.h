#pragma once

#include "net/transport/Encryption.h"

#include <mutex>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

namespace nVorn
{

// TLS client session over the plain socket calls. The peer must present a
// certificate chain that the system CA store or the extra trust file set by
// the application (SetExtraTrustFile) vouches for, issued to the host name
// being connected to; otherwise Connect fails before a byte of application
// data is sent.
//
// When https_proxy names an HTTP proxy that no_proxy does not exclude the
// host from (ProxySettings, read from the environment at every connect), the
// session runs through a tunnel that the proxy opens with CONNECT; the
// certificate is still checked against the host connected to, not the proxy.
// A proxy that cannot be reached or refuses the tunnel fails Connect as a
// refused connection does. Plain connections always go direct.
class TLS_Encryption : public NoEncryption
{
public:
    TLS_Encryption();
    ~TLS_Encryption() override;
    TLS_Encryption(const TLS_Encryption&) = delete;
    TLS_Encryption& operator=(const TLS_Encryption&) = delete;

    int Connect(int handle, const Address& address, const ConnectCallback& callback) override;
    int Receive(int handle, void* buffer, std::size_t length, int flags) override;
    int ReceiveFrom(int handle, void* buffer, std::size_t length, int flags, Address& from) override;
    int Send(int handle, const void* data, std::size_t length, int flags) override;
    int SendTo(int handle, const void* data, std::size_t length, int flags, const Address& to) override;
    void Close(int handle) override;

    // Why the last TLS connect failed; empty after a successful one.
    std::string GetLastError() const;

    // A PEM file of CA certificates trusted besides the system store; empty for
    // none, and an unreadable file adds no roots. Each object takes the setting
    // at its first TLS connect and keeps it. May be called from any thread.
    static void SetExtraTrustFile(const std::string& path);
    static std::string ExtraTrustFile();

private:
    // The plain connection the session runs on: to the host, or through a
    // tunnel of the proxy the environment names.
    int ConnectTransport(int handle, const Address& address, const ConnectCallback& callback);
    bool PrepareContext(std::string& error);
    int Handshake(int handle, const std::string& host, std::uint32_t ipv4, std::string& error);
    void FreeSession();
    // Runs one SSL_read or SSL_write under the session lock. Returns its byte
    // count, 0 when the peer closed the session, or -1 with `error` set to the
    // SSL error and errno to the socket error.
    template <class Operation> int CallSession(Operation operation, int& error);

    // The socket's receive and send threads use one session at once; OpenSSL
    // allows that only when the calls do not overlap.
    mutable std::mutex m_mutex;
    SSL_CTX* m_context = nullptr;
    SSL* m_session = nullptr;
    SSL_SESSION* m_kept = nullptr; // for resumption with the same host
    std::string m_keptHost;
    std::string m_host;
    std::string m_lastError;
};

} // namespace nVorn
