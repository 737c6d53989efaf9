#pragma once

#include "net/thread/Mutex.h"
#include "net/thread/StopWatch.h"

#include <cstddef>
#include <cstdint>

namespace nVorn
{

// Paces a socket's sends towards a target rate in bits per second (0: no
// limit) by adjusting a delay before each packet.
class SocketRateLimiter
{
public:
    static constexpr std::uint32_t kFirstDelayMs = 10;

    void SetTarget(std::uint32_t bitsPerSecond);
    std::uint32_t GetTarget() const;
    // Milliseconds to wait before sending a packet of `bytes`.
    std::uint32_t DelayFor(std::size_t bytes);

private:
    mutable tVorn::Mutex m_mutex;
    std::uint32_t m_target = 0;
    tVorn::StopWatch m_watch;
    std::uint32_t m_delayMs = 0;
};

} // namespace nVorn
