#include "net/thread/Mutex.h"

#include <chrono>

namespace tVorn
{

bool Mutex::Lock(std::uint32_t timeoutMs)
{
    bool locked;
    if (timeoutMs == INFINITE)
    {
        m_mutex.lock();
        locked = true;
    }
    else if (timeoutMs == 0)
        locked = m_mutex.try_lock();
    else
        locked = m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
    if (!locked)
        return false;
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

bool Mutex::Unlock()
{
    // Releasing a mutex one does not hold is refused, as the native call does.
    if (!IsOwnedByCurrentThread())
        return false;
    if (--m_depth == 0)
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
    return true;
}

} // namespace tVorn
