#pragma once

#include "net/transport/Packet.h"

#include <cstddef>
#include <cstdint>

namespace nVorn
{

// A packet with a sequence header for acknowledged delivery: sequence number
// at offset 0 and kind (1 = acknowledgement) at offset 4, little-endian.
class ReliablePacket : public Packet
{
public:
    static constexpr std::uint32_t kAcknowledgement = 1;
    static constexpr std::uint32_t kReliableFlags = 5;

    ReliablePacket();
    ~ReliablePacket() override = default;
    ReliablePacket(const ReliablePacket& other);
    ReliablePacket& operator=(const ReliablePacket& other);

    bool IsReliable() const override;
    void SetSequence(std::uint32_t sequence) override;
    std::uint32_t GetSequence() const override;
    // Copies bytes into the buffer without changing the size.
    virtual bool SetRawData(const void* data, std::size_t length);
    std::size_t WriteHeader() override;
    std::size_t ReadHeader() override;

    std::uint32_t GetKind() const;
    void SetKind(std::uint32_t kind);
    std::size_t HeaderSize() const { return m_headerSize; }

    // Turns this packet into the acknowledgement of `sequence` for `to`.
    void MakeAcknowledgement(std::uint32_t sequence, const Address& to);

protected:
    explicit ReliablePacket(std::size_t headerSize);
    // Sequence numbers read above 0x7FFFFFFF are folded back into range.
    static std::uint32_t FoldSequence(std::uint32_t sequence);

    std::size_t m_headerSize;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_kind = 0;
};

} // namespace nVorn
