#pragma once

#include "net/thread/Event.h"
#include "net/thread/Mutex.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace nVorn
{

// A bounded, thread-safe queue of packets with listener events. When full it
// either drops the oldest packet (overwrite mode) or makes the writer wait for
// room (blocking mode); closing it empties it and releases waiting writers.
template <class PacketT> class PacketBuffer
{
public:
    enum Mode : std::uint8_t
    {
        Blocking = 0,
        Overwrite = 1,
    };

    PacketBuffer(Mode mode, std::size_t capacity)
        : m_mode(mode), m_capacity(std::max<std::size_t>(capacity, 1))
    {
    }
    virtual ~PacketBuffer() = default;

    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;

    virtual bool Lock(std::uint32_t timeoutMs) { return m_mutex.Lock(timeoutMs); }
    virtual bool Lock() { return m_mutex.Lock(tVorn::INFINITE); }
    virtual void Unlock() { m_mutex.Unlock(); }

    // Appends a copy; false once closed.
    bool Push(const PacketT& packet, bool signal = true)
    {
        return Push(std::make_unique<PacketT>(packet), signal);
    }

    // Appends the packet itself; false once closed.
    bool Push(std::unique_ptr<PacketT> packet, bool signal = true)
    {
        if (!packet)
            return false;
        std::unique_lock<tVorn::Mutex> lock(m_mutex);
        if (m_closed)
            return false;
        if (m_packets.size() >= m_capacity)
        {
            if (m_mode == Overwrite)
            {
                while (m_packets.size() >= m_capacity)
                    m_packets.pop_front();
            }
            else
            {
                ++m_blockedWriters;
                m_writersChanged.notify_all();
                m_space.wait(lock, [this] { return m_closed || m_packets.size() < m_capacity; });
                --m_blockedWriters;
            }
        }
        if (m_closed)
            return false;
        m_packets.push_back(std::move(packet));
        if (signal)
            SignalListenersLocked();
        return true;
    }

    // Drops the oldest packet, if any, making room for one writer.
    void PopFront()
    {
        tVorn::MutexLock lock(m_mutex);
        if (!m_packets.empty())
            m_packets.pop_front();
        WakeWriter();
    }

    // Copies the oldest packet; false when empty.
    bool Front(PacketT& out)
    {
        tVorn::MutexLock lock(m_mutex);
        if (m_packets.empty())
            return false;
        out = *m_packets.front();
        return true;
    }

    // Moves the oldest packet into `out` and removes it; false when empty.
    bool TakeFront(PacketT& out)
    {
        tVorn::MutexLock lock(m_mutex);
        if (m_packets.empty())
            return false;
        out = std::move(*m_packets.front());
        m_packets.pop_front();
        WakeWriter();
        return true;
    }

    std::size_t Count()
    {
        tVorn::MutexLock lock(m_mutex);
        return m_packets.size();
    }
    bool IsEmpty() { return Count() == 0; }
    std::size_t Capacity() const { return m_capacity; }
    Mode GetMode() const { return m_mode; }

    bool IsOpen()
    {
        tVorn::MutexLock lock(m_mutex);
        return !m_closed;
    }

    void Close()
    {
        tVorn::MutexLock lock(m_mutex);
        m_packets.clear();
        m_closed = true;
        // Every blocked writer must see the close, not only one.
        m_space.notify_all();
    }

    // Waits until at least `count` writers wait for room; false when the
    // time ran out first.
    bool WaitForBlockedWriters(std::size_t count, std::uint32_t timeoutMs)
    {
        std::unique_lock<tVorn::Mutex> lock(m_mutex);
        return m_writersChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&] { return m_blockedWriters >= count; });
    }

    void AddListener(tVorn::Event* event)
    {
        tVorn::MutexLock lock(m_mutex);
        if (event && std::find(m_listeners.begin(), m_listeners.end(), event) == m_listeners.end())
            m_listeners.push_back(event);
    }

    void RemoveListener(tVorn::Event* event)
    {
        tVorn::MutexLock lock(m_mutex);
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), event), m_listeners.end());
    }

    void SignalListeners()
    {
        tVorn::MutexLock lock(m_mutex);
        SignalListenersLocked();
    }

private:
    // A notify takes the condition's own lock; a reader taking packet after
    // packet pays that only while a writer waits for room.
    void WakeWriter()
    {
        if (m_blockedWriters != 0)
            m_space.notify_one();
    }

    void SignalListenersLocked()
    {
        for (tVorn::Event* event : m_listeners)
            event->Set();
    }

    std::deque<std::unique_ptr<PacketT>> m_packets;
    tVorn::Mutex m_mutex;
    std::condition_variable_any m_space;
    std::condition_variable_any m_writersChanged;
    const Mode m_mode;
    bool m_closed = false;
    const std::size_t m_capacity;
    std::vector<tVorn::Event*> m_listeners;
    std::size_t m_blockedWriters = 0; // guarded by m_mutex
};

} // namespace nVorn
