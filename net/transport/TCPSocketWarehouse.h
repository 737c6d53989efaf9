#pragma once

#include "net/thread/Event.h"
#include "net/thread/Mutex.h"
#include "net/transport/Socket.h"

#include <cstdint>
#include <deque>

namespace nVorn
{

// Thread-safe first-in-first-out queue of sockets with an auto-reset event set
// on every push, and an optional send budget shared by the queued sockets.
template <class PacketT, class EncryptionT, class CompressionT> class SocketWarehouse
{
public:
    using SocketType = Socket<PacketT, EncryptionT, CompressionT>;
    static constexpr std::uint32_t kNoBudget = 0xFFFFFFFF;

    SocketWarehouse() = default;
    SocketWarehouse(const SocketWarehouse&) = delete;
    SocketWarehouse& operator=(const SocketWarehouse&) = delete;

    void Push(SocketType* socket)
    {
        if (!socket)
            return;
        {
            tVorn::MutexLock lock(m_mutex);
            m_sockets.push_back(socket);
            ShareBudget();
        }
        m_event.Set();
    }

    // nullptr when empty.
    SocketType* Pop()
    {
        tVorn::MutexLock lock(m_mutex);
        if (m_sockets.empty())
            return nullptr;
        SocketType* socket = m_sockets.front();
        m_sockets.pop_front();
        ShareBudget();
        return socket;
    }

    std::size_t Size()
    {
        tVorn::MutexLock lock(m_mutex);
        return m_sockets.size();
    }

    tVorn::Event* GetEvent() { return &m_event; }

    // Kilobits per second shared evenly by the queued sockets; kNoBudget for none.
    void SetSendBudget(std::uint32_t kilobits)
    {
        tVorn::MutexLock lock(m_mutex);
        m_budget = kilobits;
        ShareBudget();
    }

    // Closes and deletes every socket. One that another thread still holds
    // cannot close yet; it is queued again for a later round.
    void DestroyAll()
    {
        std::size_t rounds = Size();
        while (rounds-- > 0)
        {
            SocketType* socket = Pop();
            if (!socket)
                break;
            if (socket->Close())
                delete socket;
            else
                Push(socket);
        }
    }

private:
    void ShareBudget()
    {
        if (m_budget == kNoBudget || m_sockets.empty())
            return;
        const auto share = static_cast<std::uint32_t>(m_budget / m_sockets.size());
        for (SocketType* socket : m_sockets)
            socket->SetSendRate(share);
    }

    tVorn::Mutex m_mutex;
    tVorn::Event m_event{true};
    std::deque<SocketType*> m_sockets;
    std::uint32_t m_budget = kNoBudget;
};

} // namespace nVorn
