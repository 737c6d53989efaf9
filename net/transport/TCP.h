#pragma once

#include "net/thread/NetLog.h"
#include "net/transport/Address.h"
#include "net/transport/TCPAcceptThread.h"
#include "net/transport/TCPConnectionThread.h"
#include "net/transport/TCPSocketWarehouse.h"

#include <arpa/inet.h>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace nVorn
{

class Service
{
public:
    virtual ~Service() = default;
};

// A set of TCP sockets known by connection id (the socket handle), watched by
// a connection thread. Sockets are shared by reference count: one that another
// thread still holds is closed and deleted only after it was released.
template <class PacketT, class EncryptionT, class CompressionT> class TCP : public Service
{
public:
    using SocketType = Socket<PacketT, EncryptionT, CompressionT>;
    using Warehouse = SocketWarehouse<PacketT, EncryptionT, CompressionT>;
    static constexpr int kNoConnection = -1;

    TCP() = default;
    TCP(const TCP&) = delete;
    TCP& operator=(const TCP&) = delete;

    ~TCP() override
    {
        m_accept.Stop(tVorn::INFINITE);
        if (m_listening >= 0)
            ::close(m_listening);
        m_connection.Stop(tVorn::INFINITE);
        m_connection.CloseAll();
        m_newSockets.DestroyAll();
        m_toClose.DestroyAll();
        m_connection.Accepted().DestroyAll();
        m_finished.DestroyAll();
    }

    // -1 for an unknown id.
    virtual int ReceivePacket(PacketT& packet, int id)
    {
        SocketType* socket = GetSocket(id);
        if (!socket)
            return -1;
        const int result = socket->ReceivePacket(packet);
        ReleaseSocket(socket);
        return result;
    }

    virtual bool SendPacket(PacketT& packet, int id)
    {
        SocketType* socket = GetSocket(id);
        if (!socket)
            return false;
        const bool result = socket->SendPacket(packet);
        ReleaseSocket(socket);
        return result;
    }

    virtual int SendFile(const std::string& path, int id) { return SendFile(path.c_str(), id); }
    virtual int SendFile(const char* path, int id)
    {
        SocketType* socket = GetSocket(id);
        if (!socket)
            return 0;
        const int result = socket->SendFile(path);
        ReleaseSocket(socket);
        return result;
    }

    virtual long long ReceiveFile(const std::string& path, int id) { return ReceiveFile(path.c_str(), id); }
    virtual long long ReceiveFile(const char* path, int id)
    {
        if (!path)
            return 0;
        SocketType* socket = GetSocket(id);
        if (!socket)
            return 0;
        const long long result = static_cast<long long>(socket->ReceiveFile(path));
        ReleaseSocket(socket);
        return result;
    }

    // The id of a connection with data waiting, or -1 when none came in time.
    virtual int WaitForTCPData(std::uint32_t timeoutMs)
    {
        VORN_NET_LOG(0, "Waiting for TCP Data");
        return m_connection.WaitForData(timeoutMs);
    }

    // The id of an accepted connection, ready for use, or -1 when none came in time.
    virtual int WaitForTCPConnection(std::uint32_t timeoutMs)
    {
        VORN_NET_LOG(0, "Waiting for TCP Connection");
        Warehouse& accepted = m_connection.Accepted();
        SocketType* socket = accepted.Pop();
        if (!socket && accepted.GetEvent()->Wait(timeoutMs))
            socket = accepted.Pop();
        if (!socket)
            return kNoConnection;
        if (!StartConnectionThread() || !m_connection.Adopt(socket))
        {
            m_finished.Push(socket);
            return kNoConnection;
        }
        socket->WaitForThreadsToStart(tVorn::INFINITE);
        return socket->GetHandle();
    }

    int CreateHandle()
    {
        const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (handle < 0)
        {
            std::cerr << "Failed to create TCP Socket\r\n";
            return -1;
        }
        const int on = 1;
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        VORN_NET_LOG(static_cast<std::uint64_t>(handle), "TCP Handle created");
        return handle;
    }

    bool StartConnectionThread()
    {
        VORN_NET_LOG(0, "Attempting to start TCP Connection thread");
        tVorn::MutexLock lock(m_startMutex);
        if (m_connection.IsRunning())
            return true;
        const bool started = m_connection.Start(&m_newSockets, &m_toClose, &m_finished);
        VORN_NET_LOG(0, started ? "Started TCP Connection thread" : "FAILED TO START TCP CONNECTION THREAD");
        return started;
    }

    // Takes the id out of use: kClosedNow, kCloseDeferred while a GetSocket
    // reference is held (the last ReleaseSocket closes it), or kCloseUnknownId.
    int CloseSocket(int id)
    {
        m_finished.DestroyAll();
        const int result = m_connection.CloseSocket(id);
        VORN_NET_LOG(static_cast<std::uint64_t>(id), result == kClosedNow       ? "Handle Closing"
                                                     : result == kCloseDeferred ? "Handle Close Deferred"
                                                                                : "Handle NOT Closing");
        return result;
    }

    // The socket with a reference held (give it back with ReleaseSocket), or
    // nullptr for an unknown id and while it has all 256 references out.
    SocketType* GetSocket(int id)
    {
        m_finished.DestroyAll();
        return m_connection.Acquire(id);
    }

    void ReleaseSocket(SocketType* socket)
    {
        if (socket)
            socket->Release();
    }

    bool IsConnected(int id)
    {
        SocketType* socket = GetSocket(id);
        if (!socket)
            return false;
        const bool connected = socket->IsConnected();
        ReleaseSocket(socket);
        return connected;
    }

    // True when the connection closed now; false for an unknown id and for a
    // deferred close, after which the id is out of use all the same.
    bool Disconnect(int id) { return CloseSocket(id) == kClosedNow; }

    // Listens on `local` (port 0: one the system picks) and accepts connections
    // from `filter` only (IPv4 in host order, 0 for anyone). The bound port, 0 on failure.
    std::uint16_t Listen(const Address& local, std::uint32_t filter = 0)
    {
        if (m_listening >= 0)
            return 0;
        const int handle = CreateHandle();
        if (handle < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(local.GetPort());
        a.sin_addr.s_addr = htonl(local.GetIPv4());
        socklen_t size = sizeof a;
        if (::bind(handle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(handle, SOMAXCONN) != 0 ||
            ::getsockname(handle, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
            !m_accept.Start(handle, &m_connection.Accepted(), filter))
        {
            ::close(handle);
            return 0;
        }
        m_listening = handle;
        return ntohs(a.sin_port);
    }

    // Connections being watched.
    std::size_t ConnectionCount() { return m_connection.SocketCount(); }

protected:
    // Hands a connected socket to the connection thread; false when it was refused.
    bool Register(SocketType* socket) { return StartConnectionThread() && m_connection.Adopt(socket); }

private:
    tVorn::Mutex m_startMutex;
    Warehouse m_newSockets;
    Warehouse m_toClose;
    Warehouse m_finished;
    TCPConnectionThread<PacketT, EncryptionT, CompressionT> m_connection;
    TCPAcceptThread<PacketT, EncryptionT, CompressionT> m_accept;
    int m_listening = -1;
};

} // namespace nVorn
