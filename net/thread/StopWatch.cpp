/*
 * Keeps one steady_clock mark per slot, all set at construction; Lap reads and re-marks a slot,
 * while Peek only reads it.
 */
#include "net/thread/StopWatch.h"

namespace tVorn
{

StopWatch::StopWatch()
{
    m_marks.fill(Clock::now());
}

double StopWatch::Lap(std::size_t slot)
{
    if (slot >= kSlots)
        return 0.0;
    const auto now = Clock::now();
    // duration<double> gives seconds with a fraction, e.g. 1500 ms reads as 1.5.
    const std::chrono::duration<double> elapsed = now - m_marks[slot];
    m_marks[slot] = now;
    return elapsed.count();
}

double StopWatch::Peek(std::size_t slot) const
{
    if (slot >= kSlots)
        return 0.0;
    const std::chrono::duration<double> elapsed = Clock::now() - m_marks[slot];
    return elapsed.count();
}

} // namespace tVorn
