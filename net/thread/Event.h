#pragma once

#include "net/thread/Sync.h"

#include <condition_variable>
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
    bool m_set = false;
    std::vector<Watcher*> m_watchers;
};

} // namespace tVorn
