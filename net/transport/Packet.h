#pragma once

#include "net/thread/Mutex.h"
#include "net/transport/Address.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace nVorn
{

// A 4096-byte payload buffer with its used size, a priority channel (0-4),
// flags and the source and destination addresses. A plain Packet adds no
// header: the wire carries exactly its payload bytes.
class Packet
{
public:
    static constexpr std::size_t kCapacity = 4096;
    static constexpr int kDefaultChannel = 2;
    static constexpr int kChannels = 5;
    // Flag bits of an addressed datagram.
    static constexpr std::uint32_t kAddressedFlags = 1 | 4;

    Packet();
    virtual ~Packet();

    Packet(const Packet& other);
    Packet& operator=(const Packet& other);
    // Moves hand the buffer over instead of copying it; the source keeps an
    // empty buffer of full capacity.
    Packet(Packet&& other) noexcept;
    Packet& operator=(Packet&& other) noexcept;

    virtual unsigned char* Data();
    virtual std::string ToString() const;
    virtual std::wstring ToWString() const;
    virtual std::size_t Size() const;
    virtual bool SetSize(std::size_t size);
    virtual std::size_t Capacity() const;
    virtual bool IsReliable() const;
    virtual void SetSequence(std::uint32_t sequence);
    virtual std::uint32_t GetSequence() const;
    virtual bool SetData(const std::wstring& data, std::uint32_t flags = 0);
    virtual bool SetData(const std::string& data, std::uint32_t flags = 0);
    virtual bool SetData(const void* data, std::size_t size, std::uint32_t flags = 0);
    // Header bytes written to / read from the start of the buffer.
    virtual std::size_t WriteHeader();
    virtual std::size_t ReadHeader();

    const unsigned char* Data() const;
    // Zeroes the buffer; flags 0, channel 2, size 0.
    void Clear();

    std::uint32_t GetFlags() const;
    void SetFlags(std::uint32_t flags);
    int GetChannel() const;
    // False for a channel outside 0-4.
    bool SetChannel(int channel);
    Address GetDestination() const;
    void SetDestination(const Address& address);
    Address GetSource() const;
    void SetSource(const Address& address);

protected:
    mutable tVorn::Mutex m_mutex;

private:
    std::uint32_t m_flags = 0;
    int m_channel = kDefaultChannel;
    Address m_destination;
    Address m_source;
    std::size_t m_size = kCapacity;
    std::unique_ptr<unsigned char[]> m_data;
};

} // namespace nVorn
