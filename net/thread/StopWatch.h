#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace tVorn
{

// Eight independent lap marks on a monotonic high-resolution clock.
class StopWatch
{
public:
    static constexpr std::size_t kSlots = 8;

    StopWatch();
    virtual ~StopWatch() = default;

    // Seconds since the slot's mark; the slot is marked again. 0 for a bad slot.
    double Lap(std::size_t slot = 0);
    // Seconds since the slot's mark, leaving the mark alone.
    double Peek(std::size_t slot = 0) const;

private:
    using Clock = std::chrono::steady_clock;
    std::array<Clock::time_point, kSlots> m_marks;
};

} // namespace tVorn
