/*
 * Drains packets from an outgoing queue onto a non-blocking socket through the socket's encryption
 * layer, sleeping before each packet for the delay the rate limiter gives for its size. Loop waits
 * for work when the queue is empty; otherwise it takes packets one by one under the send mutex and
 * hands each to SendOne, which loops until the whole packet is written. The socket's outgoing
 * event is set after every drained batch and again on exit. A stop request still lets queued
 * packets go out, while a failed send ends the loop, marks the connection down and clears the
 * queue.
 */
#pragma once

#include "net/thread/Mutex.h"
#include "net/thread/NetLog.h"
#include "net/thread/Thread.h"
#include "net/transport/OutgoingQueue.h"
#include "net/transport/SocketRateLimiter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <thread>

namespace nVorn
{

template <class PacketT, class EncryptionT, class CompressionT> class Socket;

// Drains a socket's outgoing queue onto the wire, pacing it when a send rate is set.
template <class PacketT, class EncryptionT, class CompressionT> class SocketSendThread : public tVorn::Thread
{
public:
    using SocketType = Socket<PacketT, EncryptionT, CompressionT>;
    // How long a stopping thread keeps waiting for a peer that does not read.
    static constexpr int kWritableWaitMs = 100;

    explicit SocketSendThread(SocketType& socket)
        : tVorn::Thread(&SocketSendThread::Run, this), m_socket(socket)
    {
    }

    ~SocketSendThread() override
    {
        if (IsRunning())
        {
            // Stop(0) only asks; waking the queue lets a thread parked in WaitForWork see the
            // request instead of waiting for more packets.
            Stop(0);
            m_queue.Wake();
            WaitForStop(tVorn::INFINITE);
        }
        // Runs once the thread is no longer running, so nothing is still taking from the queue.
        m_queue.Clear();
    }

    OutgoingQueue<PacketT>& Queue() { return m_queue; }
    bool IsConnected() const { return m_connected.load(); }
    void SetDestination(const Address& address) { m_destination = address; }
    void SetSendRate(std::uint32_t bitsPerSecond) { m_limiter.SetTarget(bitsPerSecond); }
    std::uint32_t GetSendRate() const { return m_limiter.GetTarget(); }
    std::uint64_t BytesSent() const { return m_bytesSent.load(); }

private:
    static void Run(void* self) { static_cast<SocketSendThread*>(self)->Loop(); }

    void Loop()
    {
        MarkStarted();
        const int handle = m_socket.GetHandle();
        const std::uint64_t id = m_socket.ConnectionId();
        const int flags = fcntl(handle, F_GETFL, 0);
        if (flags >= 0)
            fcntl(handle, F_SETFL, flags | O_NONBLOCK);
        VORN_NET_LOG(id, "Send Thread Started");

        bool failed = false;
        // One packet object is reused for every Take.
        PacketT packet;
        while (!failed)
        {
            // Asked to stop (or cut off): what is already queued still goes out.
            if ((!ShouldContinue() || !m_connected.load()) && !m_queue.HasWork())
                break;
            if (!m_queue.HasWork())
            {
                m_queue.WaitForWork();
                continue;
            }
            {
                tVorn::MutexLock lock(m_sendMutex);
                while (m_queue.Take(packet))
                {
                    // A zero target gives no delay, and any sleep is taken while m_sendMutex is
                    // held.
                    const std::uint32_t delayMs = m_limiter.DelayFor(packet.Size());
                    if (delayMs != 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                    if (SendOne(handle, id, packet) < 0)
                    {
                        failed = true;
                        break;
                    }
                }
            }
            // Set after every batch, including one cut short by a failed send.
            m_socket.OutgoingEvent().Set();
        }

        if (failed)
            m_connected = false;
        // Nobody drains the queue any more: release writers waiting for room.
        m_queue.Clear();
        m_socket.OutgoingEvent().Set();
        VORN_NET_LOG(id, "Send Thread Stopped");
        MarkStopped();
    }

    // Bytes sent, or -1 when the connection failed.
    int SendOne(int handle, std::uint64_t id, PacketT& packet)
    {
        const unsigned char* data = packet.Data();
        const std::size_t size = packet.Size();
        std::size_t sent = 0;
        // Encryption Send may write only part of the buffer, so it is called again from the first
        // unsent byte until all of it is out.
        while (sent < size)
        {
            const int result = m_socket.GetEncryption().Send(handle, data + sent, size - sent, 0);
            if (result < 0)
            {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
                {
                    VORN_NET_LOG(id, "WOULD HAVE BLOCKED. Bytes sent is 0 -- this may be normal");
                    pollfd fd{handle, POLLOUT, 0};
                    // Waits up to kWritableWaitMs for room. A timeout while a stop is requested
                    // gives up, so a peer that stops reading cannot hold the thread forever;
                    // otherwise the send is retried.
                    const int ready = poll(&fd, 1, kWritableWaitMs);
                    if (ready == 0 && StopRequested())
                        return -1;
                    continue;
                }
                if (error == ENOTSOCK)
                    VORN_NET_LOG(
                        id, "Not a socket, SendWarpper returns -1 to signal to send routine to shutdown");
                return -1;
            }
            // A TLS write that returns 0 means the session was closed.
            if (result == 0)
                return -1;
            if (tVorn::NetLog::IsEnabled())
                tVorn::NetLog::Instance().WriteSent(id, data + sent, static_cast<std::size_t>(result));
            // fetch_add returns the old total: with before at 2^64-10 and result 20, the sum wraps
            // to 10, below before, which sets m_wrapped.
            const std::uint64_t before = m_bytesSent.fetch_add(static_cast<std::uint64_t>(result));
            if (before + static_cast<std::uint64_t>(result) < before)
                m_wrapped = true;
            sent += static_cast<std::size_t>(result);
        }
        return static_cast<int>(sent);
    }

    SocketType& m_socket;
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<bool> m_wrapped{false};
    std::atomic<bool> m_connected{true};
    tVorn::Mutex m_sendMutex;
    Address m_destination;
    SocketRateLimiter m_limiter;
    OutgoingQueue<PacketT> m_queue;
};

} // namespace nVorn
