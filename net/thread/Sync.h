#pragma once

#include <cstdint>

namespace tVorn
{

// Wait without limit.
constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// Base of the synchronisation objects; each one owns its native object and
// releases it on destruction.
class Sync
{
public:
    Sync() = default;
    virtual ~Sync() = default;

    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
};

} // namespace tVorn
