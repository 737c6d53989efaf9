#pragma once

#include "net/thread/Mutex.h"
#include "net/thread/NetLog.h"
#include "net/thread/Thread.h"
#include "net/transport/PacketBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace nVorn
{

template <class PacketT, class EncryptionT, class CompressionT> class Socket;

// Reads whatever arrives on a socket into a bounded queue of packets (256,
// blocking: a full queue holds the reader back until the caller consumes).
template <class PacketT, class EncryptionT, class CompressionT> class SocketRecvThread : public tVorn::Thread
{
public:
    using SocketType = Socket<PacketT, EncryptionT, CompressionT>;
    using ProgressCallback = std::function<void(float)>;
    static constexpr std::size_t kIncomingCapacity = 256;
    // An idle connection is woken only by data, a stop or this safety tick.
    static constexpr int kPollMs = 500;
    // Packets queued before waiting readers are woken: a quarter of the
    // capacity, so the reader is up before the queue fills.
    static constexpr std::size_t kSignalBatch = 64;
    // Packets filled from one read: a full TLS record of 16 KiB.
    static constexpr std::size_t kChunkPackets = 4;

    SocketRecvThread(SocketType& socket, int receiveModeFlags)
        : tVorn::Thread(&SocketRecvThread::Run, this), m_socket(socket),
          m_incoming(PacketBuffer<PacketT>::Blocking, kIncomingCapacity),
          m_receiveModeFlags(receiveModeFlags), m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }

    ~SocketRecvThread() override
    {
        m_incoming.Close();
        if (IsRunning())
        {
            Stop(0);
            Wake();
            WaitForStop(tVorn::INFINITE);
        }
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }

    PacketBuffer<PacketT>& Incoming() { return m_incoming; }
    bool IsConnected() const { return m_connected.load(); }

    // Interrupts the wait for data, so a stop or pause is seen at once.
    void Wake()
    {
        if (m_wakeFd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = write(m_wakeFd, &one, sizeof one);
        }
    }

    void SetProgressCallback(ProgressCallback callback)
    {
        tVorn::MutexLock lock(m_receiveMutex);
        m_progress = std::move(callback);
    }

    void SetExpectedLength(std::uint64_t total)
    {
        tVorn::MutexLock lock(m_receiveMutex);
        m_progressCount = 0;
        m_expected = total;
    }

    float LastFraction()
    {
        tVorn::MutexLock lock(m_receiveMutex);
        return m_lastFraction;
    }

    std::uint64_t BytesReceived() const { return m_bytesReceived.load(); }

protected:
    // What is queued stays readable while the thread is paused.
    void BeforePause() override { SignalQueued(); }

private:
    static void Run(void* self) { static_cast<SocketRecvThread*>(self)->Loop(); }

    void Loop()
    {
        MarkStarted();
        const int handle = m_socket.GetHandle();
        const std::uint64_t id = m_socket.ConnectionId();
        VORN_NET_LOG(id, "Recv Thread Started");
        const int flags = fcntl(handle, F_GETFL, 0);
        if (flags >= 0)
            fcntl(handle, F_SETFL, flags | O_NONBLOCK);

        while (ShouldContinue() && m_connected.load())
        {
            // Queued packets nobody was told of yet: look without waiting, and
            // tell the readers before this thread goes to sleep.
            const int timeoutMs = m_unsignalled > 0 ? 0 : kPollMs;
            pollfd fds[2] = {{handle, POLLIN | POLLPRI, 0}, {m_wakeFd, POLLIN, 0}};
            const int ready = poll(fds, m_wakeFd >= 0 ? 2 : 1, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds[0].revents & POLLNVAL))
            {
                VORN_NET_LOG(id, "Select picked up and error in Recv Thread. Shutting recv thread down");
                m_connected = false;
                break;
            }
            if (ready == 0)
            {
                SignalQueued();
                continue;
            }
            if (fds[1].revents & POLLIN)
            {
                std::uint64_t count;
                [[maybe_unused]] ssize_t drained = read(m_wakeFd, &count, sizeof count);
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
                ReceiveRound(handle, id);
            else if (fds[0].revents & POLLPRI)
                VORN_NET_LOG(id, "Unknown error happened in Recv Thread");
        }

        if (!m_connected.load())
            VORN_NET_LOG(id, "Recv thread signaling connected events that it is shutting down");
        m_unsignalled = 0;
        m_incoming.SignalListeners();
        VORN_NET_LOG(id, "Recv Thread Stopped");
        MarkStopped();
    }

    // Reads until the socket has nothing more for now. A stream reads up to a
    // TLS record (16 KiB) per call and queues it as packets of PacketT's
    // capacity: a read per packet cost more than the copy. Addressed packets
    // carry their own header, so there every read stays one packet.
    void ReceiveRound(int handle, std::uint64_t id)
    {
        const bool addressed = (m_receiveModeFlags & PacketT::kAddressedFlags) != 0;
        const std::size_t wanted = addressed ? PacketT::kCapacity : kChunkPackets * PacketT::kCapacity;
        std::size_t last = 0;
        do
        {
            int received;
            {
                tVorn::MutexLock lock(m_receiveMutex);
                received = ReceiveStep(handle, id, m_chunk, wanted);
            }
            if (received <= 0)
                break;
            last = static_cast<std::size_t>(received);
            for (std::size_t offset = 0; offset < last && m_connected.load(); offset += PacketT::kCapacity)
                QueuePacket(m_chunk + offset, std::min(PacketT::kCapacity, last - offset), addressed);
        } while (last == wanted && m_connected.load());
    }

    void QueuePacket(const unsigned char* data, std::size_t size, bool addressed)
    {
        auto packet = std::make_unique<PacketT>();
        std::memcpy(packet->Data(), data, size);
        packet->SetSize(size);
        packet->SetFlags(addressed ? 1 : 2);
        packet->ReadHeader();
        // Reported before the bytes become readable, so a reader that has
        // them all has also seen the progress for them.
        ReportProgress(size);
        if (!m_incoming.Push(std::move(packet), false))
        {
            m_connected = false;
            return;
        }
        // Waking the reader for every 4 KiB costs more than the copy: it
        // is woken per batch, before the queue can fill up, and whenever
        // this thread runs out of data (see Loop).
        if (++m_unsignalled >= kSignalBatch)
            SignalQueued();
    }

    void SignalQueued()
    {
        if (m_unsignalled == 0)
            return;
        m_unsignalled = 0;
        m_incoming.SignalListeners();
    }

    int ReceiveStep(int handle, std::uint64_t id, unsigned char* buffer, std::size_t size)
    {
        const int received = m_socket.GetEncryption().Receive(handle, buffer, size, 0);
        if (received > 0 && tVorn::NetLog::IsEnabled())
            tVorn::NetLog::Instance().WriteReceived(id, buffer, static_cast<std::size_t>(received));
        if (received == 0)
            m_connected = false; // orderly close by the peer
        if (received < 0)
        {
            // Readiness can be spurious; only a real error ends the connection.
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
                m_connected = false;
            return -1;
        }
        const std::uint64_t before = m_bytesReceived.fetch_add(static_cast<std::uint64_t>(received));
        if (before + static_cast<std::uint64_t>(received) < before)
            m_wrapped = true;
        return received;
    }

    void ReportProgress(std::size_t bytes)
    {
        ProgressCallback callback;
        float fraction = 0.0f;
        {
            tVorn::MutexLock lock(m_receiveMutex);
            if (!m_progress || m_expected <= m_progressCount)
                return;
            m_progressCount = std::min<std::uint64_t>(m_progressCount + bytes, m_expected);
            fraction = m_progressCount == m_expected
                           ? 1.0f
                           : static_cast<float>(static_cast<double>(m_progressCount) / m_expected);
            if (fraction <= 0.001f)
                return;
            m_lastFraction = fraction;
            callback = m_progress;
        }
        callback(fraction);
    }

    SocketType& m_socket;
    std::atomic<std::uint64_t> m_bytesReceived{0};
    std::atomic<bool> m_wrapped{false};
    ProgressCallback m_progress;
    float m_lastFraction = 0.0f;
    std::uint64_t m_progressCount = 0;
    std::uint64_t m_expected = 0;
    std::atomic<bool> m_connected{true};
    tVorn::Mutex m_receiveMutex;
    PacketBuffer<PacketT> m_incoming;
    const int m_receiveModeFlags;
    const int m_wakeFd;
    std::size_t m_unsignalled = 0; // touched by the thread's loop only
    unsigned char m_chunk[kChunkPackets * PacketT::kCapacity];
};

} // namespace nVorn
