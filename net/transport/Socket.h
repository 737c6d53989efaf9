#pragma once

#include "net/thread/Event.h"
#include "net/thread/Mutex.h"
#include "net/thread/NetLog.h"
#include "net/thread/NetSettings.h"
#include "net/transport/Address.h"
#include "net/transport/SocketRecvThread.h"
#include "net/transport/SocketSendThread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace nVorn
{

// One connected stream socket with a receive thread and a send thread of its
// own. Callers schedule bytes, wait for incoming data and read it back; every
// byte passes through the encryption policy. Sockets are shared by reference
// count: Close waits for the last Release, and the destructor waits for every
// reference to go before it closes.
//
// A socket set to receive directly (SetDirectReceive, before its threads
// start) has no receive thread: the thread that reads receives and decrypts
// itself, as much as one read can take, with no packet queue and no hand-over
// between threads on the way. That is for one reader that takes a long body
// as fast as it comes; packets, listeners and progress callbacks are the
// receive thread's and stay silent on such a socket.
template <class PacketT, class EncryptionT, class CompressionT> class Socket
{
public:
    using PacketType = PacketT;
    using RecvThread = SocketRecvThread<PacketT, EncryptionT, CompressionT>;
    using SendThread = SocketSendThread<PacketT, EncryptionT, CompressionT>;
    using ProgressCallback = typename RecvThread::ProgressCallback;

    static constexpr unsigned kMaxReferences = 256;
    // How long Close lets a thread finish on its own before cutting the connection under it.
    static constexpr std::uint32_t kRecvStopGraceMs = 200;
    static constexpr std::uint32_t kSendStopGraceMs = 1000;
    // What one direct read takes at most: a TLS record is 16 KiB.
    static constexpr std::size_t kDirectBlock = 64 * 1024;

    explicit Socket(int handle = 0, int receiveModeFlags = 0)
    {
        TouchNetSettings();
        Attach(handle, receiveModeFlags);
    }

    // Before the threads start: the reader receives itself (see above).
    void SetDirectReceive(bool direct)
    {
        tVorn::MutexLock lock(m_recvThreadMutex);
        if (m_recvThread || m_directStarted.load())
            return;
        m_direct = direct;
        m_block.assign(direct ? kDirectBlock : 0, 0);
    }
    bool IsDirectReceive() const { return m_direct; }

    virtual void PauseIncoming()
    {
        VORN_NET_LOG(ConnectionId(), "Pausing incoming");
        if (auto thread = GetRecvThread())
        {
            thread->Pause(tVorn::INFINITE);
            thread->Wake();
        }
    }

    virtual void ResumeIncoming()
    {
        VORN_NET_LOG(ConnectionId(), "Resuming incoming");
        if (auto thread = GetRecvThread())
            thread->Resume();
    }

    virtual void PauseOutgoing()
    {
        VORN_NET_LOG(ConnectionId(), "Pausing outgoing");
        if (auto thread = GetSendThread())
        {
            thread->Pause(tVorn::INFINITE);
            thread->Queue().Wake();
        }
    }

    virtual void ResumeOutgoing()
    {
        VORN_NET_LOG(ConnectionId(), "Resuming outgoing");
        if (auto thread = GetSendThread())
            thread->Resume();
    }

    virtual ~Socket()
    {
        m_closing = true;
        // Never pull the socket from under a thread that still holds it.
        m_unreferenced.Wait(tVorn::INFINITE);
        Close();
    }

    // Moves the oldest incoming packet into `out`; its size, or -1 when none
    // could be taken (0 when the receive side came back while looking).
    virtual int ReceivePacket(PacketT& out)
    {
        if (m_direct)
            return -1;
        auto thread = GetRecvThread();
        if (!thread)
            return -1;
        if (!thread->IsConnected() && thread->Incoming().Count() == 0)
            return thread->IsConnected() ? 0 : -1;
        if (!thread->Incoming().TakeFront(out))
            return -1;
        return static_cast<int>(std::min<std::size_t>(out.Size(), 0x7FFFFFFF));
    }

    virtual bool SendPacket(PacketT& packet)
    {
        auto thread = GetSendThread();
        if (!thread || !thread->IsRunning() || !thread->IsConnected())
        {
            VORN_NET_LOG(ConnectionId(), "PACKET SCHEDULED BUT NOT SENT");
            return false;
        }
        if (packet.GetDestination().IsEmpty())
            packet.SetDestination(GetRemoteAddress());
        const bool scheduled = thread->Queue().Schedule(packet);
        VORN_NET_LOG(ConnectionId(), scheduled ? "Packet Scheduled" : "PACKET SCHEDULED BUT NOT SENT");
        return scheduled;
    }

    // Up to `size` bytes into `buffer`; never writes past it. Bytes of a packet
    // that do not fit are kept for the next read.
    virtual std::size_t Receive(void* buffer, std::size_t size, std::uint32_t timeoutMs)
    {
        if (!buffer || size == 0)
            return 0;
        unsigned char* target = static_cast<unsigned char*>(buffer);
        return ReadBytes(size, timeoutMs,
                         [&target](const unsigned char* bytes, std::size_t count)
                         {
                             std::memcpy(target, bytes, count);
                             target += count;
                             return true;
                         });
    }

    // Cut into packets of at most 4096 bytes, scheduled in order.
    virtual bool Send(const void* data, std::size_t size)
    {
        if (size == 0)
            return true;
        if (!data)
            return false;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        PacketT packet;
        for (std::size_t offset = 0; offset < size; offset += PacketT::kCapacity)
        {
            const std::size_t chunk = std::min<std::size_t>(PacketT::kCapacity, size - offset);
            if (!packet.SetData(bytes + offset, chunk) || !SendPacket(packet))
                return false;
        }
        return true;
    }

    virtual int SendFile(const std::string& path) { return SendFile(path.c_str()); }

    virtual int SendFile(const char* path)
    {
        if (!path)
            return 0;
        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (in.is_open() && GetHandle() != 0)
            Send(in, 0);
        return 0;
    }

    virtual std::size_t ReceiveFile(const std::string& path) { return ReceiveFile(path.c_str()); }

    virtual std::size_t ReceiveFile(const char* path)
    {
        if (!path)
            return 0;
        std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!out.is_open())
            return 0;
        return Receive(out, 0, tVorn::INFINITE);
    }

    virtual bool WaitForThreadsToStart(std::uint32_t timeoutMs)
    {
        const std::uint64_t id = ConnectionId();
        VORN_NET_LOG(id, "Waiting for threads to start");
        auto recv = GetRecvThread();
        auto send = GetSendThread();
        if ((!recv && !m_direct) || !send)
            return false;
        bool recvStarted = true;
        if (recv)
        {
            VORN_NET_LOG(id, recv->WaitForStart(0) ? "Recv thread already started"
                                                   : "Waiting for recv thread to start");
            recvStarted = recv->WaitForStart(timeoutMs);
        }
        VORN_NET_LOG(id, send->WaitForStart(0) ? "Send thread already started"
                                               : "Waiting for send thread to start");
        const bool sendStarted = send->WaitForStart(timeoutMs);
        return recvStarted && sendStarted;
    }

    // 1: data to read, 0: time-out, -1: closed with nothing left to read.
    virtual int WaitOnIncoming(std::uint32_t timeoutMs)
    {
        if (m_direct)
        {
            tVorn::MutexLock lock(m_readMutex);
            if (m_readOffset < CurrentSize() || NextPacket(timeoutMs))
            {
                m_currentHasRest = true;
                return 1;
            }
            return m_directConnected.load() && !m_closed.load() ? 0 : -1;
        }
        const std::uint64_t id = ConnectionId();
        const auto start = std::chrono::steady_clock::now();
        bool waited = false;
        for (;;)
        {
            auto thread = GetRecvThread();
            // The receive thread queues what came before the close and only
            // then marks the connection closed: the state is read before the
            // queue, so a close seen here never hides bytes queued before it.
            const bool connected = thread && thread->IsRunning() && thread->IsConnected() && !m_closed.load();
            const bool queued = thread && thread->Incoming().Count() > 0;
            if (queued)
            {
                VORN_NET_LOG(id, waited ? "Wait on incoming was triggered by data" : "Had unread packets");
                return 1;
            }
            if (!connected)
            {
                if (waited)
                    VORN_NET_LOG(id, "Wait on incoming was triggered by remote close");
                return -1;
            }
            // A wake-up can be left over from a packet already read, so the
            // state is checked again after every wake-up until the time is up.
            std::uint32_t remaining = tVorn::INFINITE;
            if (timeoutMs != tVorn::INFINITE)
            {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                if (elapsed.count() >= static_cast<long long>(timeoutMs))
                {
                    VORN_NET_LOG(id, "Wait on incoming was triggered by expiring timeout");
                    return 0;
                }
                remaining = timeoutMs - static_cast<std::uint32_t>(elapsed.count());
            }
            if (!waited)
                VORN_NET_LOG(id, "Waiting on incoming");
            waited = true;
            m_incoming.Wait(remaining);
        }
    }

    virtual bool WaitOnOutgoing(std::uint32_t timeoutMs)
    {
        auto thread = GetSendThread();
        if (!thread || !thread->IsRunning() || !thread->IsConnected())
            return false;
        VORN_NET_LOG(ConnectionId(), "Waiting on outgoing");
        const bool triggered = m_outgoing.Wait(timeoutMs);
        VORN_NET_LOG(ConnectionId(),
                     triggered ? "Wait on outgoing was triggered" : "Wait on outgoing timed out");
        return triggered;
    }

    virtual bool HasOutgoing()
    {
        auto thread = GetSendThread();
        return thread && thread->Queue().HasWork();
    }

    // Packets still queued, or the unread rest of the packet the last read
    // took from the queue.
    virtual bool HasIncoming()
    {
        if (m_currentHasRest.load())
            return true;
        auto thread = GetRecvThread();
        return thread && thread->Incoming().Count() > 0;
    }

    // Takes over `handle`; any threads of a previous handle are stopped first.
    void Attach(int handle, int receiveModeFlags)
    {
        std::shared_ptr<RecvThread> oldRecv;
        std::shared_ptr<SendThread> oldSend;
        {
            tVorn::MutexLock recvLock(m_recvThreadMutex);
            oldRecv.swap(m_recvThread);
        }
        {
            tVorn::MutexLock sendLock(m_sendThreadMutex);
            oldSend.swap(m_sendThread);
        }
        oldRecv.reset();
        oldSend.reset();

        tVorn::MutexLock stateLock(m_stateMutex);
        m_handle = handle;
        m_receiveModeFlags = receiveModeFlags;
        m_references = 0;
        m_unreferenced.Set();
        m_closing = false;
        m_closed = false;
        std::memset(&m_localSockAddr, 0, sizeof m_localSockAddr);
        std::memset(&m_remoteSockAddr, 0, sizeof m_remoteSockAddr);
        m_localAddress = Address();
        m_remoteAddress = Address();
        ReadLocalAddress();
        m_progressCallback = nullptr;

        tVorn::MutexLock readLock(m_readMutex);
        m_current.SetSize(0);
        m_blockSize = 0;
        m_readOffset = 0;
        m_currentHasRest = false;
    }

    void SetRemoteAddress(const Address& address)
    {
        tVorn::MutexLock lock(m_stateMutex);
        m_remoteSockAddr.sin_family = AF_INET;
        m_remoteSockAddr.sin_port = htons(address.GetPort());
        m_remoteSockAddr.sin_addr.s_addr = htonl(address.GetIPv4());
        m_remoteAddress = address;
    }

    // The system binds the local port at connect: a socket attached before
    // its connect reads its local address again afterwards.
    void ReadLocalAddress()
    {
        tVorn::MutexLock lock(m_stateMutex);
        const int handle = GetHandle();
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (handle == 0 || getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET)
            return;
        m_localSockAddr = local;
        m_localAddress = Address(ntohl(local.sin_addr.s_addr), ntohs(local.sin_port));
    }

    Address GetRemoteAddress() const
    {
        tVorn::MutexLock lock(m_stateMutex);
        return m_remoteAddress;
    }
    std::uint16_t GetRemotePort() const { return GetRemoteAddress().GetPort(); }
    Address GetLocalAddress() const
    {
        tVorn::MutexLock lock(m_stateMutex);
        return m_localAddress;
    }

    int GetHandle() const { return m_handle.load(); }
    // The id of this connection in logs and in TCP: the handle value.
    std::uint64_t ConnectionId() const
    {
        return static_cast<std::uint64_t>(static_cast<unsigned>(m_handle.load()));
    }

    EncryptionT& GetEncryption() { return m_encryption; }
    CompressionT& GetCompression() { return m_compression; }
    tVorn::Event& IncomingEvent() { return m_incoming; }
    tVorn::Event& OutgoingEvent() { return m_outgoing; }

    // Extra events set whenever a packet arrives or the receive side ends
    // (the TCP connection thread watches sockets this way).
    void AddIncomingListener(tVorn::Event* event)
    {
        tVorn::MutexLock lock(m_recvThreadMutex);
        if (!event || std::find(m_listeners.begin(), m_listeners.end(), event) != m_listeners.end())
            return;
        m_listeners.push_back(event);
        if (m_recvThread)
            m_recvThread->Incoming().AddListener(event);
    }

    void RemoveIncomingListener(tVorn::Event* event)
    {
        tVorn::MutexLock lock(m_recvThreadMutex);
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), event), m_listeners.end());
        if (m_recvThread)
            m_recvThread->Incoming().RemoveListener(event);
    }

    bool CreateRecvThread()
    {
        tVorn::MutexLock lock(m_recvThreadMutex);
        if (!m_recvThread)
        {
            m_recvThread = std::make_shared<RecvThread>(*this, m_receiveModeFlags);
            m_recvThread->Incoming().AddListener(&m_incoming);
            for (tVorn::Event* event : m_listeners)
                m_recvThread->Incoming().AddListener(event);
            if (m_progressCallback)
                m_recvThread->SetProgressCallback(m_progressCallback);
        }
        return true;
    }

    bool CreateSendThread()
    {
        tVorn::MutexLock lock(m_sendThreadMutex);
        if (!m_sendThread)
        {
            m_sendThread = std::make_shared<SendThread>(*this);
            m_sendThread->SetDestination(GetRemoteAddress());
            m_sendThread->SetSendRate(m_sendRate);
        }
        return true;
    }

    bool StartRecvThread()
    {
        if (m_direct)
        {
            tVorn::MutexLock lock(m_recvThreadMutex);
            if (m_directStarted.load() || GetHandle() == 0 || m_closing.load() || m_closed.load())
                return false;
            // reads that find nothing yet come back at once, to poll with
            // the reader's own time-out
            const int flags = fcntl(GetHandle(), F_GETFL, 0);
            if (flags >= 0)
                fcntl(GetHandle(), F_SETFL, flags | O_NONBLOCK);
            m_directConnected = true;
            m_directStarted = true;
            return true;
        }
        CreateRecvThread();
        tVorn::MutexLock lock(m_recvThreadMutex);
        if (m_recvThread->IsRunning() || GetHandle() == 0 || m_closing.load() || m_closed.load())
            return false;
        return m_recvThread->Start();
    }

    bool StartSendThread()
    {
        CreateSendThread();
        tVorn::MutexLock lock(m_sendThreadMutex);
        if (m_sendThread->IsRunning())
        {
            VORN_NET_LOG(ConnectionId(), "StartSendThread already running");
            return false;
        }
        if (GetHandle() == 0 || m_closing.load() || m_closed.load())
            return false;
        return m_sendThread->Start();
    }

    bool StopRecvThread()
    {
        auto thread = GetRecvThread();
        if (!thread)
            return false;
        thread->Incoming().Close();
        if (!thread->IsRunning())
            return true;
        // Ask first, then wake the loop so it sees the request at once.
        thread->Stop(0);
        thread->Wake();
        if (!thread->WaitForStop(kRecvStopGraceMs))
        {
            // Stuck in a read that blocks (a policy may have made the handle blocking).
            shutdown(GetHandle(), SHUT_RD);
            thread->WaitForStop(tVorn::INFINITE);
        }
        return true;
    }

    bool StopSendThread()
    {
        auto thread = GetSendThread();
        if (!thread)
            return false;
        if (!thread->IsRunning())
            return true;
        thread->Stop(0);
        thread->Queue().Wake();
        if (!thread->WaitForStop(kSendStopGraceMs))
        {
            // The peer does not take what is left; give it up.
            thread->Queue().Clear();
            shutdown(GetHandle(), SHUT_RDWR);
            thread->WaitForStop(tVorn::INFINITE);
        }
        return true;
    }

    // False once 256 references are held.
    bool AddRef()
    {
        tVorn::MutexLock lock(m_stateMutex);
        if (m_references >= kMaxReferences)
            return false;
        ++m_references;
        m_unreferenced.Reset();
        return true;
    }

    void Release()
    {
        tVorn::MutexLock lock(m_stateMutex);
        if (m_references == 0)
            return;
        if (--m_references == 0)
        {
            m_unreferenced.Set();
            if (m_closing.load() && !m_closed.load())
                Close();
        }
    }

    unsigned References() const
    {
        tVorn::MutexLock lock(m_stateMutex);
        return m_references;
    }

    // Marks the socket closing; closes it now when no reference is held,
    // otherwise the last Release does. True once closed.
    bool Close()
    {
        m_closing = true;
        tVorn::MutexLock stateLock(m_stateMutex);
        if (m_references != 0 || m_closed.load())
            return m_closed.load();

        std::shared_ptr<RecvThread> recv;
        {
            tVorn::MutexLock lock(m_recvThreadMutex);
            if (m_recvThread)
            {
                StopRecvThread();
                recv.swap(m_recvThread);
            }
        }
        recv.reset();
        std::shared_ptr<SendThread> send;
        {
            tVorn::MutexLock lock(m_sendThreadMutex);
            if (m_sendThread)
            {
                StopSendThread();
                send.swap(m_sendThread);
            }
        }
        send.reset();

        const int handle = GetHandle();
        if (tVorn::NetLog::IsEnabled())
            tVorn::NetLog::Instance().CloseConnection(ConnectionId());
        if (handle != 0)
            m_encryption.Close(handle);
        m_closed = true;
        // Whoever still waits learns of the close at once.
        m_incoming.Set();
        m_outgoing.Set();
        return true;
    }

    bool IsClosing() const { return m_closing.load(); }
    bool IsClosed() const { return m_closed.load(); }

    bool IsConnected()
    {
        if (GetHandle() == 0 || m_closing.load() || m_closed.load())
            return false;
        auto send = GetSendThread();
        return IsRecvConnected() && send && send->IsRunning() && send->IsConnected();
    }

    // The receive side still reads (data may remain queued after it stopped).
    bool IsRecvConnected()
    {
        if (m_direct)
            return m_directConnected.load();
        auto recv = GetRecvThread();
        return recv && recv->IsRunning() && recv->IsConnected();
    }

    // Schedules `count` bytes of the stream (0: all up to its end); the bytes scheduled.
    std::size_t Send(std::istream& in, std::size_t count)
    {
        std::size_t scheduled = 0;
        PacketT packet;
        std::vector<char> chunk(PacketT::kCapacity);
        while ((count == 0 || scheduled < count) && in && SendingPossible())
        {
            const std::size_t want = count == 0
                                         ? PacketT::kCapacity
                                         : std::min<std::size_t>(PacketT::kCapacity, count - scheduled);
            in.read(chunk.data(), static_cast<std::streamsize>(want));
            const std::size_t got = static_cast<std::size_t>(in.gcount());
            if (got == 0)
                break;
            if (!packet.SetData(chunk.data(), got) || !SendPacket(packet))
                break;
            scheduled += got;
        }
        return scheduled;
    }

    // Up to `count` bytes (0: until the close or a time-out) into `out`; the
    // time-out applies to each wait for a packet.
    std::size_t Receive(std::ostream& out, std::size_t count, std::uint32_t timeoutMs)
    {
        if (!out)
            return 0;
        const std::size_t written =
            ReadBytes(count == 0 ? std::numeric_limits<std::size_t>::max() : count, timeoutMs,
                      [&out](const unsigned char* bytes, std::size_t n)
                      {
                          out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
                          return static_cast<bool>(out);
                      });
        out.flush();
        return written;
    }

    // Copies bytes to `out` up to and including `delimiter`; stops early when
    // nothing arrives in time or after `maxBytes` (0: no limit). Bytes after
    // the delimiter stay queued.
    std::size_t ReceiveUntil(std::ostream& out, const std::string& delimiter, std::uint32_t timeoutMs,
                             std::size_t maxBytes)
    {
        if (delimiter.empty() || !out)
            return 0;
        const std::size_t limit = maxBytes == 0 ? std::numeric_limits<std::size_t>::max() : maxBytes;
        std::string window;
        std::size_t taken = 0;
        tVorn::MutexLock lock(m_readMutex);
        while (taken < limit)
        {
            if (m_readOffset >= CurrentSize() && !NextPacket(timeoutMs))
                break;
            const char byte = static_cast<char>(CurrentData()[m_readOffset++]);
            out.put(byte);
            ++taken;
            window.push_back(byte);
            if (window.size() > delimiter.size())
                window.erase(0, 1);
            if (window == delimiter)
                break;
        }
        m_currentHasRest = m_readOffset < CurrentSize();
        out.flush();
        return taken;
    }

    void SetExpectedLength(std::uint64_t total)
    {
        if (auto thread = GetRecvThread())
            thread->SetExpectedLength(total);
    }

    // Told the received fraction of the expected length (see SetExpectedLength).
    void SetProgressCallback(ProgressCallback callback)
    {
        {
            tVorn::MutexLock lock(m_stateMutex);
            m_progressCallback = callback;
        }
        if (auto thread = GetRecvThread())
            thread->SetProgressCallback(std::move(callback));
    }

    void SetSendRate(std::uint32_t kilobits)
    {
        const std::uint64_t bits = static_cast<std::uint64_t>(kilobits) * 1000u;
        const std::uint32_t rate = bits > 0xFFFFFFFFu ? tVorn::INFINITE : static_cast<std::uint32_t>(bits);
        m_sendRate = rate;
        if (auto thread = GetSendThread())
            thread->SetSendRate(rate);
    }

    std::shared_ptr<RecvThread> GetRecvThread()
    {
        tVorn::MutexLock lock(m_recvThreadMutex);
        return m_recvThread;
    }

    std::shared_ptr<SendThread> GetSendThread()
    {
        tVorn::MutexLock lock(m_sendThreadMutex);
        return m_sendThread;
    }

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

private:
    static void TouchNetSettings() { tVorn::NetSettings::Instance(); }

    bool SendingPossible()
    {
        auto recv = GetRecvThread();
        auto send = GetSendThread();
        const bool receiving = m_direct ? m_directConnected.load() : recv && recv->IsConnected();
        return GetHandle() != 0 && receiving && send && send->IsRunning() && send->IsConnected() &&
               !m_closing.load() && !m_closed.load();
    }

    // Under m_readMutex: makes the next incoming packet current. False on a
    // time-out, or when the socket is closed and nothing is left.
    bool NextPacket(std::uint32_t timeoutMs)
    {
        if (m_direct)
            return NextBlock(timeoutMs);
        // Straight from the queue while it holds packets; wait only when it is empty.
        if (auto thread = GetRecvThread())
        {
            if (thread->Incoming().TakeFront(m_current))
            {
                m_readOffset = 0;
                if (m_current.Size() > 0)
                    return true;
            }
        }
        while (!m_closed.load())
        {
            if (WaitOnIncoming(timeoutMs) < 1)
                return false;
            if (ReceivePacket(m_current) >= 0)
            {
                m_readOffset = 0;
                if (m_current.Size() > 0)
                    return true;
            }
        }
        return false;
    }

    // Direct: under m_readMutex, receives the next block into m_block,
    // waiting up to `timeoutMs` for its first byte. False on a time-out, or
    // once the peer closed or the connection broke.
    bool NextBlock(std::uint32_t timeoutMs)
    {
        m_blockSize = 0;
        m_readOffset = 0;
        const auto start = std::chrono::steady_clock::now();
        const int handle = GetHandle();
        while (m_directConnected.load() && !m_closed.load())
        {
            const int received = m_encryption.Receive(handle, m_block.data(), m_block.size(), 0);
            if (received > 0)
            {
                m_blockSize = static_cast<std::size_t>(received);
                // a TLS read ends with its record: what else is there already
                // comes along, without waiting for more
                while (m_block.size() - m_blockSize >= kDirectBlock / 4)
                {
                    const int more = m_encryption.Receive(handle, m_block.data() + m_blockSize,
                                                          m_block.size() - m_blockSize, 0);
                    if (more <= 0)
                        break;
                    m_blockSize += static_cast<std::size_t>(more);
                }
                if (tVorn::NetLog::IsEnabled())
                    tVorn::NetLog::Instance().WriteReceived(ConnectionId(), m_block.data(), m_blockSize);
                return true;
            }
            const int error = errno;
            if (received == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR))
                return EndDirectReceive(); // closed by the peer, or broken
            int waitMs = -1;
            if (timeoutMs != tVorn::INFINITE)
            {
                const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count();
                if (elapsed >= static_cast<long long>(timeoutMs))
                    return false;
                waitMs = static_cast<int>(timeoutMs - static_cast<std::uint32_t>(elapsed));
            }
            pollfd watched{handle, POLLIN, 0};
            if (poll(&watched, 1, waitMs) < 0 && errno != EINTR)
                return EndDirectReceive();
        }
        return false;
    }

    // The direct receive side is over; whoever waits learns it now. False,
    // for the read that found it.
    bool EndDirectReceive()
    {
        m_directConnected = false;
        m_incoming.Set();
        return false;
    }

    const unsigned char* CurrentData() const { return m_direct ? m_block.data() : m_current.Data(); }
    std::size_t CurrentSize() const { return m_direct ? m_blockSize : m_current.Size(); }

    // Hands up to `wanted` bytes to `sink`, first what is left of the current
    // packet, then from new packets. The bytes handed over.
    template <class Sink> std::size_t ReadBytes(std::size_t wanted, std::uint32_t timeoutMs, Sink&& sink)
    {
        tVorn::MutexLock lock(m_readMutex);
        std::size_t written = 0;
        while (written < wanted)
        {
            if (m_readOffset >= CurrentSize() && !NextPacket(timeoutMs))
                break;
            const std::size_t count = std::min(CurrentSize() - m_readOffset, wanted - written);
            if (!sink(CurrentData() + m_readOffset, count))
                break;
            m_readOffset += count;
            written += count;
        }
        m_currentHasRest = m_readOffset < CurrentSize();
        return written;
    }

    EncryptionT m_encryption;
    CompressionT m_compression;

    mutable tVorn::Mutex m_stateMutex;
    unsigned m_references = 0;
    tVorn::Event m_unreferenced{false};

    tVorn::Event m_incoming{true};
    tVorn::Event m_outgoing{true};

    tVorn::Mutex m_readMutex;
    PacketT m_current;
    std::size_t m_readOffset = 0;
    // Whether m_current holds bytes no read has taken yet; read without the
    // read lock by the connection thread, which must not retire such a socket.
    std::atomic<bool> m_currentHasRest{false};

    // Direct receive: set before the threads start, then only read. The
    // block holds a TLS record or more of a plain stream.
    bool m_direct = false;
    std::atomic<bool> m_directStarted{false};
    std::atomic<bool> m_directConnected{false};
    std::vector<unsigned char> m_block;
    std::size_t m_blockSize = 0;

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_closed{false};
    int m_receiveModeFlags = 0;

    tVorn::Mutex m_recvThreadMutex;
    std::shared_ptr<RecvThread> m_recvThread;
    std::vector<tVorn::Event*> m_listeners;
    tVorn::Mutex m_sendThreadMutex;
    std::shared_ptr<SendThread> m_sendThread;
    std::atomic<std::uint32_t> m_sendRate{0};
    ProgressCallback m_progressCallback;

    std::atomic<int> m_handle{0};
    sockaddr_in m_localSockAddr{};
    sockaddr_in m_remoteSockAddr{};
    Address m_localAddress;
    Address m_remoteAddress;
};

} // namespace nVorn
