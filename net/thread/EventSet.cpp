/*
 * Waits for the first of several Events by putting one Watcher on each, then scanning the events
 * in order with TryConsume. Between scans it sleeps on the watcher until a Set on any event wakes
 * it or the deadline passes.
 */
#include "net/thread/EventSet.h"

#include <chrono>
#include <thread>

namespace tVorn
{

bool EventSet::Add(Event* event)
{
    MutexLock lock(m_mutex);
    if (!event || m_events.size() >= kCapacity)
        return false;
    m_events.push_back(event);
    return true;
}

Event* EventSet::Get(std::size_t index)
{
    MutexLock lock(m_mutex);
    return index < m_events.size() ? m_events[index] : nullptr;
}

std::size_t EventSet::Count()
{
    MutexLock lock(m_mutex);
    return m_events.size();
}

int EventSet::Wait(std::uint32_t timeoutMs)
{
    MutexLock lock(m_mutex);
    if (m_events.empty())
    {
        if (timeoutMs != INFINITE)
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return -1;
    }

    // Register before looking, so a Set between the look and the sleep wakes us.
    Event::Watcher watcher;
    for (Event* event : m_events)
        event->AddWatcher(&watcher);

    // One deadline covers the whole call: if a wake at 30 ms of a 100 ms wait finds nothing to
    // take, the next sleep lasts only the remaining 70 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int found = -1;
    for (;;)
    {
        for (std::size_t i = 0; i < m_events.size() && found < 0; ++i)
            if (m_events[i]->TryConsume())
                found = static_cast<int>(i);
        if (found >= 0)
            break;

        // Taken after the scan and released at the end of each pass, so the watcher mutex is never
        // held while an event's mutex is taken.
        std::unique_lock<std::mutex> watcherLock(watcher.mutex);
        if (timeoutMs == INFINITE)
            watcher.wake.wait(watcherLock, [&] { return watcher.woken; });
        else if (!watcher.wake.wait_until(watcherLock, deadline, [&] { return watcher.woken; }))
            break;
        watcher.woken = false;
    }

    for (Event* event : m_events)
        event->RemoveWatcher(&watcher);
    return found;
}

} // namespace tVorn
