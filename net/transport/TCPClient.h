#pragma once

#include "net/transport/Address.h"
#include "net/transport/ConnectionAbort.h"
#include "net/transport/TCP.h"

#include <atomic>
#include <cstdint>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace nVorn
{

// What an HTTP client needs from a connection provider.
class Client
{
public:
    virtual ~Client() = default;

    // Each returns the connection id, 0 on failure. `timeoutSeconds` -1 waits
    // as long as the system lets a connect wait.
    virtual int Connect(std::uint32_t ipv4Address, std::uint16_t port, int encryptionMode,
                        int timeoutSeconds) = 0;
    virtual int Connect(const std::string& host, std::uint16_t port, int encryptionMode,
                        int timeoutSeconds) = 0;
    virtual int Connect(const char* host, std::uint16_t port, int encryptionMode, int timeoutSeconds) = 0;
    // "host:port"
    virtual int Connect(const std::string& hostAndPort, int encryptionMode, int timeoutSeconds) = 0;
    virtual int Connect(const Address& address, int encryptionMode, int timeoutSeconds) = 0;
    virtual int WaitForData(std::uint32_t timeoutMs) = 0;

    void MarkInUse() { m_inUse = true; }
    bool IsInUse() const { return m_inUse; }

protected:
    std::atomic<bool> m_inUse{false};
};

template <class PacketT, class EncryptionT, class CompressionT>
class TCPClient : public TCP<PacketT, EncryptionT, CompressionT>, public Client
{
public:
    using Base = TCP<PacketT, EncryptionT, CompressionT>;
    using SocketType = typename Base::SocketType;

    int WaitForData(std::uint32_t timeoutMs) override { return Base::WaitForTCPData(timeoutMs); }

    // The address forms connect with the encryption mode asked for (2, "none
    // chosen", connects plain); the Address form uses the address's own mode.
    int Connect(std::uint32_t ipv4Address, std::uint16_t port, int encryptionMode,
                int timeoutSeconds) override
    {
        return Connect(Address(ipv4Address, port, AddressMode(encryptionMode)), encryptionMode,
                       timeoutSeconds);
    }

    int Connect(const std::string& host, std::uint16_t port, int encryptionMode, int timeoutSeconds) override
    {
        Address address(host, port, AddressMode(encryptionMode));
        if (address.GetIPv4() == 0)
        {
            m_inUse = false;
            SetLastError("The host " + host + " could not be resolved.");
            return 0;
        }
        return Connect(address, encryptionMode, timeoutSeconds);
    }

    int Connect(const char* host, std::uint16_t port, int encryptionMode, int timeoutSeconds) override
    {
        return Connect(std::string(host ? host : ""), port, encryptionMode, timeoutSeconds);
    }

    int Connect(const std::string& hostAndPort, int encryptionMode, int timeoutSeconds) override
    {
        const auto colon = hostAndPort.rfind(':');
        unsigned long port = 0;
        if (colon != std::string::npos && colon + 1 < hostAndPort.size() &&
            hostAndPort.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
            hostAndPort.size() - colon <= 6)
            port = std::stoul(hostAndPort.substr(colon + 1));
        if (port == 0 || port > 0xFFFF)
        {
            m_inUse = false;
            SetLastError("No port in " + hostAndPort + ".");
            return 0;
        }
        return Connect(hostAndPort.substr(0, colon), static_cast<std::uint16_t>(port), encryptionMode,
                       timeoutSeconds);
    }

    int Connect(const Address& address, int encryptionMode, int timeoutSeconds) override
    {
        return Connect(address, encryptionMode, timeoutSeconds, AbortToken());
    }

    // The same, cut short by `abort`: the handle is watched from before the
    // connect until the TLS handshake is over, and a connect aborted at any
    // point up to then fails.
    virtual int Connect(const Address& address, int encryptionMode, int timeoutSeconds,
                        const AbortToken& abort)
    {
        m_inUse = false;
        this->StartConnectionThread();
        const int handle = this->CreateHandle();
        if (handle < 0)
        {
            SetLastError("Failed to create TCP Socket");
            return 0;
        }
        auto* socket = new SocketType(handle, 0);
        socket->SetDirectReceive(m_directReceive.load());
        if (encryptionMode != 2 && !socket->GetEncryption().SetMode(encryptionMode))
        {
            SetLastError("Unsupported encryption mode " + std::to_string(encryptionMode) + ".");
            Discard(socket);
            return 0;
        }
        // a time-out of 0 gives the blocking connect no limit of its own, as
        // the select that follows an already finished connect has none
        const bool limited = timeoutSeconds > 0;
        if (limited)
            SetTimeouts(handle, timeoutSeconds);
        // Watched after the time-outs are set: an abort's own send time-out must not be overwritten.
        WatchedHandle watched(abort, handle);
        if (!watched.IsWatched())
        {
            SetLastError("The connect was aborted.");
            Discard(socket);
            return 0;
        }
        std::string message;
        // The connect result itself decides, also with a time-out: a refused or
        // unverified connection is never handed out.
        int result = socket->GetEncryption().Connect(handle, address,
                                                     [&message](int, const std::string& m) { message = m; });
        if (limited)
            SetTimeouts(handle, 0);
        // Let go before the handle can be closed, here or by the connection
        // thread once registered; an abort after this is the caller's to see.
        watched.Release();
        if (result == 0 && abort.IsAborted())
        {
            result = -1;
            message = "The connect was aborted.";
        }
        if (result != 0)
        {
            SetLastError(message);
            Discard(socket);
            return 0;
        }
        socket->SetRemoteAddress(address);
        socket->ReadLocalAddress();
        if (!this->Register(socket))
        {
            SetLastError("No more connections can be watched.");
            Discard(socket);
            return 0;
        }
        socket->WaitForThreadsToStart(tVorn::INFINITE);
        SetLastError("");
        return handle;
    }

    // The old id is out of use once closed or its close deferred to its last
    // holder; a new connection is made in both cases, none for an unknown id.
    virtual int Reconnect(int id, std::uint32_t ipv4Address, std::uint16_t port, int mode, int timeoutSeconds)
    {
        return this->CloseSocket(id) != kCloseUnknownId ? Connect(ipv4Address, port, mode, timeoutSeconds)
                                                        : 0;
    }
    virtual int Reconnect(int id, const std::string& host, std::uint16_t port, int mode, int timeoutSeconds)
    {
        return this->CloseSocket(id) != kCloseUnknownId ? Connect(host, port, mode, timeoutSeconds) : 0;
    }
    virtual int Reconnect(int id, const char* host, std::uint16_t port, int mode, int timeoutSeconds)
    {
        return this->CloseSocket(id) != kCloseUnknownId ? Connect(host, port, mode, timeoutSeconds) : 0;
    }
    virtual int Reconnect(int id, const Address& address, int mode, int timeoutSeconds)
    {
        return this->CloseSocket(id) != kCloseUnknownId ? Connect(address, mode, timeoutSeconds) : 0;
    }

    virtual long long ReceiveUntil(int id, std::ostream& out, const std::string& delimiter,
                                   std::uint32_t timeoutMs, std::size_t maxBytes)
    {
        SocketType* socket = this->GetSocket(id);
        if (!socket)
            return 0;
        const auto result = static_cast<long long>(socket->ReceiveUntil(out, delimiter, timeoutMs, maxBytes));
        this->ReleaseSocket(socket);
        return result;
    }

    virtual long long Receive(int id, std::ostream& out, std::size_t count, std::uint32_t timeoutMs)
    {
        SocketType* socket = this->GetSocket(id);
        if (!socket)
            return 0;
        const auto result = static_cast<long long>(socket->Receive(out, count, timeoutMs));
        this->ReleaseSocket(socket);
        return result;
    }

    virtual int Idle(int id)
    {
        SocketType* socket = this->GetSocket(id);
        if (socket)
            this->ReleaseSocket(socket);
        return 0;
    }

    virtual long long Send(int id, std::istream& in, std::size_t count)
    {
        SocketType* socket = this->GetSocket(id);
        if (!socket)
            return 0;
        const auto result = static_cast<long long>(socket->Send(in, count));
        this->ReleaseSocket(socket);
        return result;
    }

    // Connections made from now on are read by their reader's own thread,
    // with no receive thread (see Socket::SetDirectReceive).
    void SetDirectReceive(bool direct) { m_directReceive = direct; }

    // Why the last Connect failed (the connect or TLS message); empty after a success.
    std::string GetLastError() const
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        return m_lastError;
    }

private:
    static int AddressMode(int encryptionMode) { return encryptionMode == 2 ? 0 : encryptionMode; }

    // A connect and TLS handshake that take longer than this fail; 0 lifts the limit.
    static void SetTimeouts(int handle, int seconds)
    {
        timeval tv{};
        tv.tv_sec = seconds;
        ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    void Discard(SocketType* socket)
    {
        socket->Close();
        delete socket;
    }

    void SetLastError(const std::string& message)
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_lastError = message;
    }

    std::atomic<bool> m_directReceive{false};
    mutable std::mutex m_errorMutex;
    std::string m_lastError;
};

} // namespace nVorn
