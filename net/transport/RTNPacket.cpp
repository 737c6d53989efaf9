/*
 * Extends the reliable packet header with four 32-bit values. WriteHeader and ReadHeader let the
 * base class handle sequence and kind first, then move the values between m_values and buffer
 * bytes 8 to 23. Header reads and writes take the base m_mutex before m_valuesMutex.
 */
#include "net/transport/RTNPacket.h"

#include <cstring>

namespace nVorn
{

using tVorn::MutexLock;

namespace
{
constexpr std::size_t kRTNHeaderSize = 28;
// 8 base bytes plus kValues times 4 bytes: 8 + 16 = 24.
constexpr std::size_t kRTNHeaderBytes = 24;
} // namespace

RTNPacket::RTNPacket() : ReliablePacket(kRTNHeaderSize) {}

RTNPacket::RTNPacket(const RTNPacket& other) : ReliablePacket(other)
{
    MutexLock lock(other.m_valuesMutex);
    m_values = other.m_values;
}

RTNPacket& RTNPacket::operator=(const RTNPacket& other)
{
    if (this == &other)
        return *this;
    ReliablePacket::operator=(other);
    // Copied out under the source's lock and stored under ours, so two values mutexes are never
    // held together.
    std::array<std::uint32_t, kValues> values;
    {
        MutexLock lock(other.m_valuesMutex);
        values = other.m_values;
    }
    MutexLock lock(m_valuesMutex);
    m_values = values;
    return *this;
}

std::size_t RTNPacket::WriteHeader()
{
    ReliablePacket::WriteHeader();
    MutexLock lock(m_mutex);
    MutexLock valuesLock(m_valuesMutex);
    std::memcpy(Data() + 8, m_values.data(), kValues * 4);
    return kRTNHeaderBytes;
}

std::size_t RTNPacket::ReadHeader()
{
    ReliablePacket::ReadHeader();
    MutexLock lock(m_mutex);
    MutexLock valuesLock(m_valuesMutex);
    std::memcpy(m_values.data(), Data() + 8, kValues * 4);
    return kRTNHeaderBytes;
}

std::uint32_t RTNPacket::GetValue(std::size_t index) const
{
    MutexLock lock(m_valuesMutex);
    return index < kValues ? m_values[index] : 0;
}

void RTNPacket::SetValue(std::size_t index, std::uint32_t value)
{
    MutexLock lock(m_valuesMutex);
    if (index < kValues)
        m_values[index] = value;
}

} // namespace nVorn
