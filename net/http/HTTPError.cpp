/*
 * Defines the HTTP error category, its messages, and a process-wide atomic receive time-out, so
 * one thread may change it while others read it without a lock.
 */
#include "net/http/HTTPError.h"

#include <atomic>

namespace nVorn
{
namespace HTTP
{

namespace
{
std::atomic<std::uint32_t> g_receiveTimeoutMs{30000};
}

const char* error_category_t::name() const noexcept
{
    return "HTTP";
}

std::string error_category_t::message(int code) const
{
    switch (code)
    {
    case kSuccess:
        return "Success";
    case kTimedOut:
        return "Data Transfer Timed Out";
    case kHeaderTooLarge:
        return "Maximum Header Size Exceeded";
    case kHeaderCorrupt:
        return "Header Data Is Corrupt";
    case kContentLengthShort:
        return "Content Length Was Not Fully Transfered Over Socket";
    case kRedirectRefused:
        return "Redirect Refused";
    // kUnknown and any code not listed above both read "Unknown Error".
    default:
        return "Unknown Error";
    }
}

const std::error_category& Category()
{
    // One function-local instance, built once even under concurrent first calls, so every
    // error_code made here shares the same category.
    static const error_category_t category;
    return category;
}

std::error_code MakeError(int code)
{
    return std::error_code(code, Category());
}

std::uint32_t ReceiveTimeoutMs()
{
    return g_receiveTimeoutMs.load();
}

void SetReceiveTimeoutMs(std::uint32_t ms)
{
    g_receiveTimeoutMs.store(ms);
}

} // namespace HTTP
} // namespace nVorn
