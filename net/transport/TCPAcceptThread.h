/*
 * Runs a background thread that polls a listening handle, accepts each pending connection and
 * turns it into a new plain-mode socket pushed into a warehouse the caller supplies. When the
 * filter is nonzero, peers whose IPv4 address differs from it are closed at once. Start stores the
 * handle, warehouse and filter before the thread runs, and the thread reads them without a lock.
 * The destructor stops a running thread with no time limit. The listening handle is never closed
 * here.
 */
#pragma once

#include "net/thread/NetLog.h"
#include "net/thread/Thread.h"
#include "net/transport/Address.h"
#include "net/transport/TCPSocketWarehouse.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nVorn
{

// Accepts connections on a listening handle and queues them as sockets.
template <class PacketT, class EncryptionT, class CompressionT> class TCPAcceptThread : public tVorn::Thread
{
public:
    using SocketType = Socket<PacketT, EncryptionT, CompressionT>;
    using Warehouse = SocketWarehouse<PacketT, EncryptionT, CompressionT>;
    // Each poll returns after at most this long with no connection, which bounds how late Loop
    // sees ShouldContinue turn false.
    static constexpr int kPollMs = 250;

    TCPAcceptThread() : tVorn::Thread(&TCPAcceptThread::Run, this) {}
    ~TCPAcceptThread() override
    {
        if (IsRunning())
            Stop(tVorn::INFINITE);
    }

    // `filter` is an IPv4 address in host order that peers must have; 0 admits all.
    bool Start(int listeningHandle, Warehouse* accepted, std::uint32_t filter)
    {
        // A running thread is never restarted, so the three fields are never changed while Loop
        // reads them. A negative handle or a null warehouse fails without starting.
        if (IsRunning() || listeningHandle < 0 || !accepted)
            return false;
        m_handle = listeningHandle;
        m_accepted = accepted;
        m_filter = filter;
        return tVorn::Thread::Start();
    }

private:
    static void Run(void* self) { static_cast<TCPAcceptThread*>(self)->Loop(); }

    void Loop()
    {
        MarkStarted();
        while (ShouldContinue())
        {
            pollfd p{m_handle, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            // A time-out (0), a failed or interrupted poll (-1) and an event without POLLIN, such
            // as POLLERR alone, all go back to the ShouldContinue check.
            if (ready <= 0 || !(p.revents & POLLIN))
                continue;
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            // SOCK_CLOEXEC keeps the accepted handle from passing into programs started with exec.
            const int handle = ::accept4(m_handle, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (handle < 0)
            {
                VORN_NET_LOG(0, "TCP ACCEPT FAILED TO ACCEPT CONNECTION");
                continue;
            }
            const std::uint32_t ipv4 = ntohl(peer.sin_addr.s_addr);
            if (m_filter != 0 && ipv4 != m_filter)
            {
                VORN_NET_LOG(static_cast<std::uint64_t>(handle),
                             "TCP Accept mask check failed. Connection ignored");
                ::close(handle);
                continue;
            }
            VORN_NET_LOG(static_cast<std::uint64_t>(handle), "TCP accepted a new connection");
            // The warehouse takes ownership of the socket from here on.
            auto* socket = new SocketType(handle, 0);
            socket->GetEncryption().SetMode(0); // the server side speaks plain TCP
            // The port is converted to host order just as the address was.
            socket->SetRemoteAddress(Address(ipv4, ntohs(peer.sin_port), 0));
            m_accepted->Push(socket);
        }
        MarkStopped();
    }

    int m_handle = -1;
    Warehouse* m_accepted = nullptr;
    std::uint32_t m_filter = 0;
};

} // namespace nVorn
