/*
 * Implements the compression policies; each constructor adds its mode, so a GZIP_Compression holds
 * modes 0, 1 and 2 with 2 current. Results are byte counts, with 0 meaning failure. Buffers from
 * AllocateOutput go back through FreeOutput, which GZIP_Compression inherits from NoCompression.
 */
#include "net/transport/Compression.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace nVorn
{

Compression::Compression()
{
    AddMode(0);
}

Compression::~Compression() = default;

NoCompression::NoCompression()
{
    AddMode(1);
}

std::size_t NoCompression::Compress(const void* source, std::size_t sourceLength, void* destination,
                                    std::size_t destinationCapacity)
{
    // Copies only when the lengths match exactly: 100 bytes into a capacity of 128 returns 0.
    if (sourceLength != destinationCapacity || !source || !destination)
        return 0;
    std::memcpy(destination, source, sourceLength);
    return sourceLength;
}

std::size_t NoCompression::Decompress(const void* source, std::size_t sourceLength, void* destination,
                                      std::size_t& destinationLength)
{
    // The qualified call keeps the plain copy, so destinationLength must equal sourceLength and is
    // left unchanged.
    return NoCompression::Compress(source, sourceLength, destination, destinationLength);
}

unsigned char* NoCompression::AllocateOutput(std::size_t length)
{
    return new unsigned char[length];
}

void NoCompression::FreeOutput(unsigned char* buffer)
{
    delete[] buffer;
}

GZIP_Compression::GZIP_Compression()
{
    AddMode(2);
}

std::size_t GZIP_Compression::Compress(const void* source, std::size_t sourceLength, void* destination,
                                       std::size_t destinationCapacity)
{
    // zlib reads the capacity from `written` and writes back the compressed size; a buffer that is
    // too small fails and gives 0.
    uLongf written = static_cast<uLongf>(destinationCapacity);
    if (compress2(static_cast<Bytef*>(destination), &written, static_cast<const Bytef*>(source),
                  static_cast<uLong>(sourceLength), 9) != Z_OK)
        return 0;
    return written;
}

std::size_t GZIP_Compression::Decompress(const void* source, std::size_t sourceLength, void* destination,
                                         std::size_t& destinationLength)
{
    uLongf written = static_cast<uLongf>(destinationLength);
    if (uncompress(static_cast<Bytef*>(destination), &written, static_cast<const Bytef*>(source),
                   static_cast<uLong>(sourceLength)) != Z_OK)
        return 0;
    // Only a successful inflate updates the caller's length; on failure it keeps the capacity
    // passed in.
    destinationLength = written;
    return written;
}

unsigned char* GZIP_Compression::AllocateOutput(std::size_t length)
{
    // Adds 0.1 percent plus 12 bytes, truncated: 10000 bytes get 10022.
    const auto margin = static_cast<std::size_t>(static_cast<float>(length) * 0.001f);
    return new unsigned char[length + margin + 12];
}

} // namespace nVorn
