/*
 * Implements a packet with a fixed 4096-byte buffer, where the payload, used size, flags, channel
 * and both addresses are guarded by the packet's own mutex. A copy duplicates only the used bytes
 * while it holds both packets' locks, and a move swaps the buffer pointers. Every SetData overload
 * ends in the raw-bytes one, which checks the input and copies it. The header, sequence and
 * reliability hooks are virtual and do nothing at this level, so a plain packet's wire form is its
 * payload alone.
 */
#include "net/transport/Packet.h"

#include <cstring>
#include <utility>

namespace nVorn
{

using tVorn::MutexLock;

// The trailing "()" zero-fills the buffer, and m_size starts at the full capacity, so a new packet
// reports 4096 used bytes.
Packet::Packet() : m_data(new unsigned char[kCapacity]()) {}

Packet::~Packet() = default;

// The buffer is allocated before the assignment runs, because the assignment copies into it and
// never allocates.
Packet::Packet(const Packet& other) : m_data(new unsigned char[kCapacity]())
{
    *this = other;
}

Packet& Packet::operator=(const Packet& other)
{
    // The self check comes before PairLock, so PairLock is never given the same mutex twice.
    if (this == &other)
        return *this;
    tVorn::PairLock lock(m_mutex, other.m_mutex);
    // Only the used bytes are copied, and this buffer keeps its old contents beyond m_size.
    std::memcpy(m_data.get(), other.m_data.get(), other.m_size);
    m_size = other.m_size;
    m_flags = other.m_flags;
    m_channel = other.m_channel;
    m_destination = other.m_destination;
    m_source = other.m_source;
    return *this;
}

// A fresh buffer is allocated first so that the swap below leaves the source holding a valid
// buffer of full capacity.
Packet::Packet(Packet&& other) noexcept : m_data(new unsigned char[kCapacity]())
{
    *this = std::move(other);
}

Packet& Packet::operator=(Packet&& other) noexcept
{
    if (this == &other)
        return *this;
    tVorn::PairLock lock(m_mutex, other.m_mutex);
    // After the swap, other holds this packet's previous buffer, and its size is set to 0 below.
    std::swap(m_data, other.m_data);
    m_size = other.m_size;
    m_flags = other.m_flags;
    m_channel = other.m_channel;
    m_destination = other.m_destination;
    m_source = other.m_source;
    other.m_size = 0;
    return *this;
}

// The pointer is returned without taking the lock, so callers that write through it must do their
// own synchronising.
unsigned char* Packet::Data()
{
    return m_data.get();
}

const unsigned char* Packet::Data() const
{
    return m_data.get();
}

std::string Packet::ToString() const
{
    MutexLock lock(m_mutex);
    return std::string(reinterpret_cast<const char*>(m_data.get()), m_size);
}

std::wstring Packet::ToWString() const
{
    MutexLock lock(m_mutex);
    // Each byte becomes one wide character, which is not the two-bytes-per-character layout that
    // SetData(std::wstring) writes.
    return std::wstring(m_data.get(), m_data.get() + m_size);
}

std::size_t Packet::Size() const
{
    MutexLock lock(m_mutex);
    return m_size;
}

bool Packet::SetSize(std::size_t size)
{
    MutexLock lock(m_mutex);
    // Only the count changes, and the buffer bytes are left as they are.
    if (size > Capacity())
        return false;
    m_size = size;
    return true;
}

std::size_t Packet::Capacity() const
{
    return kCapacity;
}

bool Packet::IsReliable() const
{
    return false;
}

void Packet::SetSequence(std::uint32_t) {}

std::uint32_t Packet::GetSequence() const
{
    return 0;
}

bool Packet::SetData(const std::wstring& data, std::uint32_t flags)
{
    // Two bytes per character, as the wide strings of the original platform.
    std::string bytes;
    // Each character is cut to 16 bits and written low byte first, so L"A" gives the bytes 0x41
    // then 0x00.
    bytes.reserve(data.size() * 2);
    for (wchar_t c : data)
    {
        const auto unit = static_cast<std::uint16_t>(c);
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return SetData(bytes.data(), bytes.size(), flags);
}

bool Packet::SetData(const std::string& data, std::uint32_t flags)
{
    return SetData(data.data(), data.size(), flags);
}

bool Packet::SetData(const void* data, std::size_t size, std::uint32_t flags)
{
    MutexLock lock(m_mutex);
    // A size larger than the capacity is rejected, while a size of zero with a non-null pointer is
    // accepted.
    if (!m_data || !data || size > Capacity())
        return false;
    // A flags value of 0 keeps the packet's current flags.
    if (flags != 0)
        m_flags = flags;
    std::memcpy(m_data.get(), data, size);
    m_size = size;
    // Every successful SetData resets the channel to the default of 2.
    m_channel = kDefaultChannel;
    return true;
}

std::size_t Packet::WriteHeader()
{
    return 0;
}

std::size_t Packet::ReadHeader()
{
    return 0;
}

void Packet::Clear()
{
    MutexLock lock(m_mutex);
    // The whole capacity is zeroed, not only the used part.
    std::memset(m_data.get(), 0, kCapacity);
    m_flags = 0;
    m_channel = kDefaultChannel;
    m_size = 0;
}

std::uint32_t Packet::GetFlags() const
{
    MutexLock lock(m_mutex);
    return m_flags;
}

void Packet::SetFlags(std::uint32_t flags)
{
    MutexLock lock(m_mutex);
    m_flags = flags;
}

int Packet::GetChannel() const
{
    MutexLock lock(m_mutex);
    return m_channel;
}

bool Packet::SetChannel(int channel)
{
    // The range check reads only constants, so it runs before the lock is taken.
    if (channel < 0 || channel >= kChannels)
        return false;
    MutexLock lock(m_mutex);
    m_channel = channel;
    return true;
}

Address Packet::GetDestination() const
{
    MutexLock lock(m_mutex);
    return m_destination;
}

void Packet::SetDestination(const Address& address)
{
    MutexLock lock(m_mutex);
    m_destination = address;
}

Address Packet::GetSource() const
{
    MutexLock lock(m_mutex);
    return m_source;
}

void Packet::SetSource(const Address& address)
{
    MutexLock lock(m_mutex);
    m_source = address;
}

} // namespace nVorn
