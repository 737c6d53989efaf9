#pragma once

#include "net/thread/Event.h"
#include "net/thread/EventSet.h"
#include "net/thread/Mutex.h"
#include "net/transport/PacketBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace nVorn
{

// The send side's five priority channels (0-4), served by credit: each time a
// packet is taken, every other waiting channel earns one credit (up to its
// weight) and the channel with the highest credit / weight goes next.
template <class PacketT> class OutgoingQueue
{
public:
    static constexpr int kChannels = 5;
    static constexpr std::size_t kChannelCapacity = 8;
    static constexpr std::uint32_t kWaitMs = 500;

    OutgoingQueue()
    {
        m_events.Add(&m_wake);
        for (int channel = 0; channel < kChannels; ++channel)
        {
            m_channelEvents[channel] = std::make_unique<tVorn::Event>(true);
            m_channels[channel] =
                std::make_unique<PacketBuffer<PacketT>>(PacketBuffer<PacketT>::Blocking, kChannelCapacity);
            m_channels[channel]->AddListener(m_channelEvents[channel].get());
            m_events.Add(m_channelEvents[channel].get());
        }
    }
    virtual ~OutgoingQueue() { Clear(); }

    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // Queues a copy on the packet's channel; waits while that channel is full.
    // False once the queue is cleared.
    bool Schedule(const PacketT& packet)
    {
        const int channel = packet.GetChannel();
        if (channel < 0 || channel >= kChannels)
            return false;
        return m_channels[channel]->Push(packet, true);
    }

    bool HasWork()
    {
        for (auto& channel : m_channels)
            if (channel->Count() > 0)
                return true;
        return false;
    }

    // Index in the event set of what woke us (0: Wake), or -1 after 500 ms.
    int WaitForWork() { return m_events.Wait(kWaitMs); }

    void Wake() { m_wake.Set(); }

    // The next packet by credit; false when every channel is empty.
    bool Take(PacketT& out)
    {
        tVorn::MutexLock lock(m_mutex);
        std::array<bool, kChannels> waiting{};
        int picked = -1;
        for (int channel = kChannels - 1; channel >= 0; --channel)
        {
            waiting[channel] = m_channels[channel]->Count() > 0;
            if (!waiting[channel])
                continue;
            // credit / weight > picked credit / picked weight, without division.
            if (picked < 0 || m_credits[channel] * kWeights[picked] > m_credits[picked] * kWeights[channel])
                picked = channel;
        }
        if (picked < 0)
            return false;

        m_credits[picked] = 0;
        for (int channel = 0; channel < kChannels; ++channel)
            if (channel != picked && waiting[channel] && m_credits[channel] < kWeights[channel])
                ++m_credits[channel];

        if (!m_channels[picked]->TakeFront(m_current))
            return false;
        out = m_current;
        return true;
    }

    // Waits until at least `count` writers wait for room on `channel`; false
    // when the time ran out first.
    bool WaitForBlockedWriters(int channel, std::size_t count, std::uint32_t timeoutMs)
    {
        return channel >= 0 && channel < kChannels &&
               m_channels[channel]->WaitForBlockedWriters(count, timeoutMs);
    }

    // Waits until someone waits in WaitForWork; false when the time ran out first.
    bool WaitForWorkWaiter(std::uint32_t timeoutMs) { return m_wake.WaitForWaiters(1, timeoutMs); }

    std::uint32_t Credit(int channel)
    {
        tVorn::MutexLock lock(m_mutex);
        return channel >= 0 && channel < kChannels ? m_credits[channel] : 0;
    }

    // Closes every channel, releasing writers that wait for room, and drops
    // the current packet.
    void Clear()
    {
        tVorn::MutexLock lock(m_mutex);
        for (auto& channel : m_channels)
            channel->Close();
        m_current.Clear();
        m_wake.Set();
    }

    static constexpr std::array<std::uint32_t, kChannels> kWeights{1, 4, 16, 64, 256};

private:
    tVorn::Mutex m_mutex;
    std::array<std::unique_ptr<PacketBuffer<PacketT>>, kChannels> m_channels;
    std::array<std::unique_ptr<tVorn::Event>, kChannels> m_channelEvents;
    tVorn::Event m_wake{true};
    tVorn::EventSet m_events;
    std::array<std::uint32_t, kChannels> m_credits{};
    PacketT m_current;
};

} // namespace nVorn
