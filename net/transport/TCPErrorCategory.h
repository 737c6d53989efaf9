/*
 * Declares the tcp_error codes and their category. The is_error_code_enum specialization lets a
 * tcp_error convert implicitly to std::error_code through make_error_code, which is found by
 * argument-dependent lookup.
 */
#pragma once

#include <system_error>

namespace nVorn
{

// These values are the codes that message maps to text.
enum class tcp_error
{
    success = 0,
    closed_by_local_host = 1,
    closed_by_remote_host = 2,
    timed_out = 3,
};

class tcp_error_category_t : public std::error_category
{
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
    std::error_condition default_error_condition(int code) const noexcept override;
    bool equivalent(int code, const std::error_condition& condition) const noexcept override;
};

const std::error_category& tcp_error_category();
std::error_code make_error_code(tcp_error e);

} // namespace nVorn

namespace std
{
template <> struct is_error_code_enum<nVorn::tcp_error> : true_type
{
};
} // namespace std
