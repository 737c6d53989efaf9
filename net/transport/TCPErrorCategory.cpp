/*
 * Implements the error category behind tcp_error, so its codes can live in std::error_code and be
 * compared with conditions of the same category.
 */
#include "net/transport/TCPErrorCategory.h"

namespace nVorn
{

const char* tcp_error_category_t::name() const noexcept
{
    return "TCP";
}

std::string tcp_error_category_t::message(int code) const
{
    switch (code)
    {
    case 0:
        return "Success";
    case 1:
        return "Connection Closed By Local Host";
    case 2:
        return "Connection Closed By Remote Host";
    case 3:
        return "Data Transfer Timed Out";
    // Any code outside 0 to 3, negative ones included, gets this text rather than failing.
    default:
        return "Unknown Error";
    }
}

std::error_condition tcp_error_category_t::default_error_condition(int code) const noexcept
{
    // Each code maps to a condition of this category, never to a generic errno condition.
    return std::error_condition(code, *this);
}

bool tcp_error_category_t::equivalent(int code, const std::error_condition& condition) const noexcept
{
    // A condition matches only with the same category and value, so a std::errc condition never
    // compares equal.
    return condition.category() == *this && condition.value() == code;
}

const std::error_category& tcp_error_category()
{
    // The single static instance's address is the category's identity, and the language makes its
    // first construction thread-safe.
    static const tcp_error_category_t category;
    return category;
}

std::error_code make_error_code(tcp_error e)
{
    return std::error_code(static_cast<int>(e), tcp_error_category());
}

} // namespace nVorn
