#pragma once

#include "net/thread/Mutex.h"
#include "net/transport/ReliablePacket.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nVorn
{

// A reliable packet with four more 32-bit header values after the kind
// (offsets 8, 12, 16, 20).
class RTNPacket : public ReliablePacket
{
public:
    static constexpr std::size_t kValues = 4;

    RTNPacket();
    ~RTNPacket() override = default;
    RTNPacket(const RTNPacket& other);
    RTNPacket& operator=(const RTNPacket& other);

    std::size_t WriteHeader() override;
    std::size_t ReadHeader() override;

    // Values 0-3; out of range reads 0 and writes nothing.
    std::uint32_t GetValue(std::size_t index) const;
    void SetValue(std::size_t index, std::uint32_t value);

private:
    mutable tVorn::Mutex m_valuesMutex;
    std::array<std::uint32_t, kValues> m_values{};
};

} // namespace nVorn
