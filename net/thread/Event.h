#pragma once

#include "net/thread/Sync.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tVorn
{

class EventSet;

// A signal that stays set until reset (manual reset) or until it releases one
// waiter (auto reset).
class Event : public Sync
{
public:
    explicit Event(bool autoReset = false);
    ~Event() override;

    bool Set();
    bool Reset();
    // True when the event was signalled within the time; an auto-reset event
    // is reset by the waiter it releases.
    bool Wait(std::uint32_t timeoutMs = INFINITE);
    bool IsAutoReset() const { return m_autoReset; }
    // Waits until at least `count` threads wait on this event, alone or in an
    // event set, so that a Set from now on is seen by them; false when the
    // time ran out first.
    bool WaitForWaiters(std::size_t count, std::uint32_t timeoutMs);

private:
    friend class EventSet;

    // Someone waiting on several events at once; woken by any of them.
    struct Watcher
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool woken = false;
    };

    // Takes the signal if it is set: the event is reset, as a multi-object
    // wait does with the event it returns.
    bool TryConsume();
    void AddWatcher(Watcher* watcher);
    void RemoveWatcher(Watcher* watcher);

    const bool m_autoReset;
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    std::condition_variable m_waitersChanged;
    std::size_t m_waiters = 0; // in Wait
    bool m_set = false;
    std::vector<Watcher*> m_watchers;
};

} // namespace tVorn
