#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace nVorn
{
namespace HTTP
{

// Failures of the entity streams and of client transactions; they travel as
// std::error_code of Category().
enum Error : int
{
    kSuccess = 0,
    kTimedOut = 1,           // nothing arrived in time while the connection stayed open
    kHeaderTooLarge = 2,     // a head or chunk trailer reached 8192 bytes without its end
    kHeaderCorrupt = 3,      // the start line, the headers or the chunk framing did not parse
    kContentLengthShort = 4, // message only
    kUnknown = 5,            // every transport failure: a failed send, or a closed connection
    kRedirectRefused = 6,    // a redirect that the transaction's rule does not follow
};

class error_category_t : public std::error_category
{
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
};

const std::error_category& Category();
std::error_code MakeError(int code);

// How long the entity streams wait for each receive, 30000 ms unless changed.
std::uint32_t ReceiveTimeoutMs();
void SetReceiveTimeoutMs(std::uint32_t ms);

} // namespace HTTP
} // namespace nVorn
