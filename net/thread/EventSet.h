#pragma once

#include "net/thread/Event.h"
#include "net/thread/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tVorn
{

// Waits on up to 64 events at once. The set does not own its events; they
// must outlive it.
class EventSet
{
public:
    static constexpr std::size_t kCapacity = 64;

    EventSet() = default;
    virtual ~EventSet() = default;

    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    // False when the set is full or the event is missing.
    bool Add(Event* event);
    // The event at `index`, or nullptr when out of range.
    Event* Get(std::size_t index);
    std::size_t Count();
    // Index of a signalled event, which is reset, or -1 on time-out. Events
    // earlier in the set win when several are signalled. An empty set waits
    // out the time (unless INFINITE) and returns -1.
    int Wait(std::uint32_t timeoutMs);

private:
    Mutex m_mutex;
    std::vector<Event*> m_events;
};

} // namespace tVorn
