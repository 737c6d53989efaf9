/*
 * A set/reset signal over one std::mutex: m_signalled wakes threads in Wait, m_waitersChanged
 * wakes WaitForWaiters, and Set also wakes every registered Watcher. Through those watchers
 * EventSet waits on many events at once and claims a signal with TryConsume.
 */
#include "net/thread/Event.h"

#include <algorithm>
#include <chrono>

namespace tVorn
{

Event::Event(bool autoReset) : m_autoReset(autoReset) {}

Event::~Event() = default;

bool Event::Set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nobody waits on an event that is already set.
    if (m_set)
        return true;
    m_set = true;
    // An auto-reset event releases one waiter, which clears m_set again; a manual-reset event
    // releases all of them.
    if (m_autoReset)
        m_signalled.notify_one();
    else
        m_signalled.notify_all();
    for (Watcher* watcher : m_watchers)
    {
        // The flag is set under the watcher's own mutex, so a watcher that is about to sleep sees
        // it and does not miss the wake.
        std::lock_guard<std::mutex> watcherLock(watcher->mutex);
        watcher->woken = true;
        watcher->wake.notify_all();
    }
    return true;
}

bool Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
    return true;
}

bool Event::Wait(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto isSet = [this] { return m_set; };
    bool signalled;
    ++m_waiters;
    // The count rises while m_mutex is held and the wait releases it atomically, so once
    // WaitForWaiters returns, a later Set reaches this thread.
    m_waitersChanged.notify_all();
    if (timeoutMs == INFINITE)
    {
        m_signalled.wait(lock, isSet);
        signalled = true;
    }
    else
        signalled = m_signalled.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet);
    --m_waiters;
    if (signalled && m_autoReset)
        m_set = false;
    return signalled;
}

bool Event::TryConsume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_set)
        return false;
    m_set = false;
    return true;
}

void Event::AddWatcher(Watcher* watcher)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.push_back(watcher);
    m_waitersChanged.notify_all();
}

void Event::RemoveWatcher(Watcher* watcher)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.erase(std::remove(m_watchers.begin(), m_watchers.end(), watcher), m_watchers.end());
}

bool Event::WaitForWaiters(std::size_t count, std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Watchers count as waiters: one thread in Wait plus one EventSet watching this event makes 2.
    auto enough = [&] { return m_waiters + m_watchers.size() >= count; };
    if (timeoutMs == INFINITE)
    {
        m_waitersChanged.wait(lock, enough);
        return true;
    }
    return m_waitersChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), enough);
}

} // namespace tVorn
