#pragma once

#include "net/transport/ModeList.h"

#include <cstddef>
#include <vector>

namespace nVorn
{

// Compression policy: a list of supported modes, one of them current. Each
// constructor appends its own mode, so a derived object starts in its most
// capable mode and can be switched back to a base mode.
class Compression : public ModeList
{
public:
    Compression();
    virtual ~Compression();

    virtual std::size_t Compress(const void* source, std::size_t sourceLength, void* destination,
                                 std::size_t destinationCapacity) = 0;
    virtual std::size_t Decompress(const void* source, std::size_t sourceLength, void* destination,
                                   std::size_t& destinationLength) = 0;
    virtual unsigned char* AllocateOutput(std::size_t length) = 0;
    virtual void FreeOutput(unsigned char* buffer) = 0;
};

class NoCompression : public Compression
{
public:
    NoCompression();

    std::size_t Compress(const void* source, std::size_t sourceLength, void* destination,
                         std::size_t destinationCapacity) override;
    std::size_t Decompress(const void* source, std::size_t sourceLength, void* destination,
                           std::size_t& destinationLength) override;
    unsigned char* AllocateOutput(std::size_t length) override;
    void FreeOutput(unsigned char* buffer) override;
};

// zlib format at level 9.
class GZIP_Compression : public NoCompression
{
public:
    GZIP_Compression();

    std::size_t Compress(const void* source, std::size_t sourceLength, void* destination,
                         std::size_t destinationCapacity) override;
    std::size_t Decompress(const void* source, std::size_t sourceLength, void* destination,
                           std::size_t& destinationLength) override;
    // Room for the worst case of deflate on incompressible input.
    unsigned char* AllocateOutput(std::size_t length) override;
};

} // namespace nVorn
