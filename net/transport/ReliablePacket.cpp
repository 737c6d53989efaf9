/*
 * Keeps a sequence number and a kind under m_mutex and moves them between these fields and the
 * first 8 bytes of the packet buffer. WriteHeader fills the buffer from the fields, and ReadHeader
 * does the reverse, folding the sequence it reads. Derived headers start at offset 8 and return
 * their own total.
 */
#include "net/transport/ReliablePacket.h"

#include <cstring>

namespace nVorn
{

using tVorn::MutexLock;

namespace
{
constexpr std::size_t kReliableHeaderSize = 12;
constexpr std::size_t kReliableHeaderBytes = 8;
} // namespace

ReliablePacket::ReliablePacket() : ReliablePacket(kReliableHeaderSize) {}

// Derived classes pass their own header size here; the public default constructor passes 12.
ReliablePacket::ReliablePacket(std::size_t headerSize) : m_headerSize(headerSize)
{
    SetFlags(kReliableFlags);
}

ReliablePacket::ReliablePacket(const ReliablePacket& other)
    : Packet(other), m_headerSize(other.m_headerSize), m_sequence(other.GetSequence()),
      m_kind(other.GetKind())
{
}

ReliablePacket& ReliablePacket::operator=(const ReliablePacket& other)
{
    if (this == &other)
        return *this;
    Packet::operator=(other);
    // Read through the source's locking getters before taking our own lock, so two packet mutexes
    // are never held at once.
    const std::uint32_t sequence = other.GetSequence();
    const std::uint32_t kind = other.GetKind();
    MutexLock lock(m_mutex);
    m_sequence = sequence;
    m_kind = kind;
    return *this;
}

bool ReliablePacket::IsReliable() const
{
    return true;
}

void ReliablePacket::SetSequence(std::uint32_t sequence)
{
    MutexLock lock(m_mutex);
    m_sequence = sequence;
}

std::uint32_t ReliablePacket::GetSequence() const
{
    MutexLock lock(m_mutex);
    return m_sequence;
}

bool ReliablePacket::SetRawData(const void* data, std::size_t length)
{
    MutexLock lock(m_mutex);
    // Null data or a length beyond Capacity copies nothing and returns false.
    if (!data || length > Capacity())
        return false;
    std::memcpy(Data(), data, length);
    return true;
}

std::size_t ReliablePacket::WriteHeader()
{
    MutexLock lock(m_mutex);
    std::memcpy(Data(), &m_sequence, 4);
    std::memcpy(Data() + 4, &m_kind, 4);
    return kReliableHeaderBytes;
}

std::size_t ReliablePacket::ReadHeader()
{
    MutexLock lock(m_mutex);
    std::memcpy(&m_sequence, Data(), 4);
    std::memcpy(&m_kind, Data() + 4, 4);
    // Only the value read in is folded; WriteHeader writes m_sequence as it stands.
    m_sequence = FoldSequence(m_sequence);
    return kReliableHeaderBytes;
}

std::uint32_t ReliablePacket::GetKind() const
{
    MutexLock lock(m_mutex);
    return m_kind;
}

void ReliablePacket::SetKind(std::uint32_t kind)
{
    MutexLock lock(m_mutex);
    m_kind = kind;
}

void ReliablePacket::MakeAcknowledgement(std::uint32_t sequence, const Address& to)
{
    MutexLock lock(m_mutex);
    m_kind = kAcknowledgement;
    SetData(&sequence, sizeof sequence);
    SetDestination(to);
}

std::uint32_t ReliablePacket::FoldSequence(std::uint32_t sequence)
{
    // Example: 0x80000000 becomes 1, while values up to 0x7FFFFFFF pass unchanged.
    return sequence > 0x7FFFFFFFu ? sequence - 0x7FFFFFFFu : sequence;
}

} // namespace nVorn
