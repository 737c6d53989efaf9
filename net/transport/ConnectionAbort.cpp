#include "net/transport/ConnectionAbort.h"

#include <algorithm>
#include <sys/socket.h>
#include <sys/time.h>

namespace nVorn
{

void ConnectionAbort::Abort()
{
    // The round moves under the lock: a Watch either comes before and has its
    // handle shut down here, or after and sees the round over.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_round;
    for (const int handle : m_handles)
        ShutDown(handle);
}

bool ConnectionAbort::Watch(int handle, std::uint64_t round)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_round.load() != round)
    {
        ShutDown(handle);
        return false;
    }
    m_handles.push_back(handle);
    return true;
}

void ConnectionAbort::Unwatch(int handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find(m_handles.begin(), m_handles.end(), handle);
    if (found != m_handles.end())
        m_handles.erase(found);
}

void ConnectionAbort::ShutDown(int handle)
{
    if (handle <= 0)
        return;
    // A shutdown does nothing to a socket whose connect has not begun yet, and
    // that connect would then wait for its full time-out on a peer that never
    // answers. The connect reads its send time-out when it begins, under the
    // same socket lock as the shutdown: set first, a tiny one makes such a
    // connect give up at once, and one that already waits is woken by the
    // shutdown. Sockets in use are non-blocking and ignore the time-out.
    const timeval tiny{0, 1000};
    ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &tiny, sizeof tiny);
    ::shutdown(handle, SHUT_RDWR);
}

} // namespace nVorn
