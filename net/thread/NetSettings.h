#pragma once

#include <atomic>
#include <cstdint>

namespace tVorn
{

// Library-wide settings: the log-channel mask (bit 2: connection and global
// net logs, bit 4: transport, bit 8: application). Creating it prepares the
// process for sockets.
class NetSettings
{
public:
    static constexpr std::uint32_t kNetChannel = 2;
    static constexpr std::uint32_t kTransportChannel = 4;
    static constexpr std::uint32_t kAppChannel = 8;

    static NetSettings& Instance();

    std::uint32_t GetLogMask() const { return m_logMask.load(std::memory_order_relaxed); }
    void SetLogMask(std::uint32_t mask) { m_logMask.store(mask, std::memory_order_relaxed); }

    NetSettings(const NetSettings&) = delete;
    NetSettings& operator=(const NetSettings&) = delete;

private:
    NetSettings();

    std::atomic<std::uint32_t> m_logMask{0};
};

} // namespace tVorn
