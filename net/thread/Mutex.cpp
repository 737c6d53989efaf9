/*
 * A recursive timed mutex: m_guard protects the owner id and depth, and m_released wakes the
 * threads that wait for the depth to reach zero.
 */
#include "net/thread/Mutex.h"

#include <chrono>

namespace tVorn
{

bool Mutex::Lock(std::uint32_t timeoutMs)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_guard);
    // Re-entry by the owner only raises the depth, so two Locks need two Unlocks before another
    // thread gets the mutex.
    if (m_owner == self)
    {
        ++m_depth;
        return true;
    }
    auto isFree = [this] { return m_depth == 0; };
    if (timeoutMs == INFINITE)
        m_released.wait(guard, isFree);
    else if (!m_released.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
        return false;
    m_owner = self;
    m_depth = 1;
    return true;
}

bool Mutex::Unlock()
{
    std::lock_guard<std::mutex> guard(m_guard);
    // Releasing a mutex one does not hold is refused, as the native call does.
    if (m_depth == 0 || m_owner != std::this_thread::get_id())
        return false;
    if (--m_depth == 0)
    {
        m_owner = std::thread::id();
        // Waking one waiter is enough, since only one can take ownership.
        m_released.notify_one();
    }
    return true;
}

bool Mutex::IsOwnedByCurrentThread()
{
    std::lock_guard<std::mutex> guard(m_guard);
    return m_depth != 0 && m_owner == std::this_thread::get_id();
}

} // namespace tVorn
