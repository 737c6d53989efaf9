#pragma once

#include "net/thread/Event.h"
#include "net/thread/EventSet.h"
#include "net/thread/Mutex.h"
#include "net/thread/NetLog.h"
#include "net/thread/Thread.h"
#include "net/transport/TCPSocketWarehouse.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace nVorn
{

// What CloseSocket did with a connection id. A known id is out of use at once
// either way; a deferred socket closes when its last holder releases it.
inline constexpr int kCloseDeferred = -1; // another holder's reference keeps it open for now
inline constexpr int kCloseUnknownId = 0;
inline constexpr int kClosedNow = 1;

// Watches the connected sockets of one TCP object: queues the ids of sockets
// with data for WaitForTCPData and retires sockets whose peer has gone.
template <class PacketT, class EncryptionT, class CompressionT>
class TCPConnectionThread : public tVorn::Thread
{
public:
    using SocketType = Socket<PacketT, EncryptionT, CompressionT>;
    using Warehouse = SocketWarehouse<PacketT, EncryptionT, CompressionT>;
    static constexpr std::size_t kSocketEvents = 30;
    static constexpr int kNone = -1;

    TCPConnectionThread() : tVorn::Thread(&TCPConnectionThread::Run, this)
    {
        for (std::size_t i = 0; i < kSocketEvents; ++i)
            m_eventStore.push_back(std::make_unique<tVorn::Event>(true));
        for (auto& event : m_eventStore)
            m_pool.push_back(event.get());
    }

    ~TCPConnectionThread() override
    {
        if (IsRunning())
            Stop(tVorn::INFINITE);
    }

    bool Start(Warehouse* newSockets, Warehouse* toClose, Warehouse* finished)
    {
        if (IsRunning() || !newSockets || !toClose || !finished)
            return false;
        if (m_events.Count() == 0)
        {
            m_events.Add(newSockets->GetEvent());
            m_events.Add(toClose->GetEvent());
            for (auto& event : m_eventStore)
                m_events.Add(event.get());
        }
        m_new = newSockets;
        m_toClose = toClose;
        m_finished = finished;
        return tVorn::Thread::Start();
    }

    // Takes over a connected socket and starts its threads; false (and the
    // socket untouched) when all events are in use or the id is known.
    bool Adopt(SocketType* socket)
    {
        tVorn::MutexLock lock(m_mutex);
        return AddSocket(socket);
    }

    // The socket with a reference held; nullptr for an unknown id and while
    // the socket already has as many references as it takes.
    SocketType* Acquire(int id)
    {
        tVorn::MutexLock lock(m_mutex);
        auto it = m_sockets.find(id);
        if (it == m_sockets.end() || !it->second->AddRef())
            return nullptr;
        return it->second;
    }

    bool IsKnown(int id)
    {
        tVorn::MutexLock lock(m_mutex);
        return m_sockets.count(id) != 0;
    }

    // Takes the id out of use and closes its socket: kClosedNow, kCloseDeferred
    // while another reference is held, kCloseUnknownId.
    int CloseSocket(int id)
    {
        tVorn::MutexLock lock(m_mutex);
        ForgetReady(id);
        auto it = m_sockets.find(id);
        if (it == m_sockets.end())
            return kCloseUnknownId;
        SocketType* socket = it->second;
        VORN_NET_LOG(static_cast<std::uint64_t>(id), "TCPCloseSocket closing this socket");
        Unbind(id, socket);
        // closed before it is handed over: the finished warehouse may delete it at once
        const bool closed = socket->Close();
        if (m_finished)
            m_finished->Push(socket);
        return closed ? kClosedNow : kCloseDeferred;
    }

    // Closes every socket; for the owner's destructor, once the thread has stopped.
    void CloseAll()
    {
        std::vector<int> ids;
        {
            tVorn::MutexLock lock(m_mutex);
            for (auto& entry : m_sockets)
                ids.push_back(entry.first);
        }
        for (int id : ids)
            CloseSocket(id);
    }

    int WaitForData(std::uint32_t timeoutMs)
    {
        int id = PopReady();
        if (id != kNone)
            return id;
        if (m_dataReady.Wait(timeoutMs))
            return PopReady();
        return kNone;
    }

    Warehouse& Accepted() { return m_accepted; }

    std::size_t SocketCount()
    {
        tVorn::MutexLock lock(m_mutex);
        return m_sockets.size();
    }

private:
    static void Run(void* self) { static_cast<TCPConnectionThread*>(self)->Loop(); }

    void Loop()
    {
        MarkStarted();
        while (ShouldContinue())
        {
            const int index = m_events.Wait(250);
            if (index >= 2)
                OnSocketEvent(m_events.Get(static_cast<std::size_t>(index)));
            else if (index == 1)
                DrainToClose();
            else if (index == 0)
                DrainNew();
            RetireDrainedSockets();
        }
        MarkStopped();
    }

    void OnSocketEvent(tVorn::Event* event)
    {
        tVorn::MutexLock lock(m_mutex);
        auto it = m_idOf.find(event);
        if (it == m_idOf.end())
            return;
        const int id = it->second;
        SocketType* socket = m_sockets[id];
        if (socket->HasIncoming() && m_readySet.insert(id).second)
        {
            m_ready.push_back(id);
            m_dataReady.Set();
        }
    }

    // A socket whose peer closed stays registered until its data was read,
    // so that a reply followed by a close is not lost.
    void RetireDrainedSockets()
    {
        tVorn::MutexLock lock(m_mutex);
        std::vector<std::pair<int, SocketType*>> gone;
        for (auto& entry : m_sockets)
            if (!entry.second->IsRecvConnected() && !entry.second->HasIncoming())
                gone.push_back(entry);
        for (auto& entry : gone)
        {
            VORN_NET_LOG(static_cast<std::uint64_t>(entry.first), "TCPConnectionThread closing this socket");
            RemoveSocket(entry.second);
        }
    }

    void DrainToClose()
    {
        while (SocketType* socket = m_toClose->Pop())
        {
            tVorn::MutexLock lock(m_mutex);
            RemoveSocket(socket);
        }
    }

    void DrainNew()
    {
        while (SocketType* socket = m_new->Pop())
        {
            VORN_NET_LOG(static_cast<std::uint64_t>(socket->GetHandle()), "TCP Adding Connection");
            tVorn::MutexLock lock(m_mutex);
            if (!AddSocket(socket))
                m_finished->Push(socket);
        }
        // keep the graveyard short
        while (m_finished->Size() >= kSocketEvents)
        {
            SocketType* oldest = m_finished->Pop();
            if (oldest && oldest->Close())
                delete oldest;
            else if (oldest)
            {
                m_finished->Push(oldest);
                break;
            }
        }
    }

    bool AddSocket(SocketType* socket)
    {
        const int id = socket->GetHandle();
        if (m_pool.empty())
        {
            VORN_NET_LOG(static_cast<std::uint64_t>(id),
                         "No more events to use. No more connections will be accepted");
            return false;
        }
        if (m_sockets.count(id))
        {
            VORN_NET_LOG(static_cast<std::uint64_t>(id),
                         "Socket was NOT added to TCPConnectionThread containers");
            return false;
        }
        tVorn::Event* event = m_pool.back();
        m_pool.pop_back();
        event->Reset();
        m_eventOf[id] = event;
        m_idOf[event] = id;
        m_sockets[id] = socket;
        socket->AddIncomingListener(event);
        VORN_NET_LOG(static_cast<std::uint64_t>(id), "Socket was added to TCPConnectionThread containers");
        socket->StartRecvThread();
        socket->StartSendThread();
        // data that came before the listener was registered
        if (socket->HasIncoming())
            event->Set();
        return true;
    }

    // Looked up by pointer without touching the socket: a socket queued to
    // close may have been closed and deleted by CloseSocket meanwhile.
    void RemoveSocket(SocketType* socket)
    {
        for (auto& entry : m_sockets)
        {
            if (entry.second != socket)
                continue;
            const int id = entry.first;
            Unbind(id, socket);
            ForgetReady(id);
            m_finished->Push(socket);
            VORN_NET_LOG(
                static_cast<std::uint64_t>(id),
                "Socket Removed from TCPConnectionThread containers and was placed in FinishedSockets "
                "SocketWarehoue");
            return;
        }
        VORN_NET_LOG(0, "TCPConnectionThread::RemoveSocket called on socket that did not need to removed");
    }

    void Unbind(int id, SocketType* socket)
    {
        auto it = m_eventOf.find(id);
        if (it != m_eventOf.end())
        {
            socket->RemoveIncomingListener(it->second);
            m_idOf.erase(it->second);
            m_pool.push_back(it->second);
            m_eventOf.erase(it);
        }
        m_sockets.erase(id);
    }

    void ForgetReady(int id)
    {
        if (m_readySet.erase(id))
            m_ready.erase(std::remove(m_ready.begin(), m_ready.end(), id), m_ready.end());
    }

    int PopReady()
    {
        tVorn::MutexLock lock(m_mutex);
        if (m_ready.empty())
            return kNone;
        const int id = m_ready.front();
        m_ready.pop_front();
        m_readySet.erase(id);
        return id;
    }

    tVorn::Mutex m_mutex;
    tVorn::EventSet m_events;
    std::vector<std::unique_ptr<tVorn::Event>> m_eventStore;
    std::vector<tVorn::Event*> m_pool;
    std::map<int, tVorn::Event*> m_eventOf;
    std::map<tVorn::Event*, int> m_idOf;
    std::map<int, SocketType*> m_sockets;
    std::deque<int> m_ready;
    std::set<int> m_readySet;
    tVorn::Event m_dataReady{true};
    Warehouse m_accepted;
    Warehouse* m_new = nullptr;
    Warehouse* m_toClose = nullptr;
    Warehouse* m_finished = nullptr;
};

} // namespace nVorn
