/*
 * Declares the JSON exception hierarchy: a base holding a message pointer that what() returns, and
 * five subclasses each passing a fixed literal, so callers can catch the base or one particular
 * failure.
 */
#pragma once

#include <exception>

namespace ZTKUtility
{

// Every JSON failure carries a fixed static text, so copying or throwing one never allocates.
class JSONException : public std::exception
{
public:
    // Only the pointer is kept, never a copy, so the text must outlive every copy of the
    // exception; string literals do.
    explicit JSONException(const char* message) noexcept : message_(message) {}
    JSONException(const JSONException&) noexcept = default;
    JSONException& operator=(const JSONException&) noexcept = default;

    const char* what() const noexcept override { return message_; }

private:
    // Shared by plain copies, which is why copying and assignment cannot throw.
    const char* message_;
};

class JSONBadCast : public JSONException
{
public:
    JSONBadCast() noexcept : JSONException("[JSON] failed to cast, invalid types") {}
    JSONBadCast(const JSONBadCast&) noexcept = default;
};

class JSONBadFormat : public JSONException
{
public:
    JSONBadFormat() noexcept : JSONException("[JSON] failed to read file, not valid json") {}
    JSONBadFormat(const JSONBadFormat&) noexcept = default;
};

class JSONBadStream : public JSONException
{
public:
    JSONBadStream() noexcept : JSONException("[JSON] failed to perform io operation, bad stream") {}
    JSONBadStream(const JSONBadStream&) noexcept = default;
};

class JSONBadType : public JSONException
{
public:
    JSONBadType() noexcept : JSONException("[JSON] failed to perform operation, unsupported type") {}
    JSONBadType(const JSONBadType&) noexcept = default;
};

class JSONNotFound : public JSONException
{
public:
    JSONNotFound() noexcept : JSONException("[JSON] value does not exist") {}
    JSONNotFound(const JSONNotFound&) noexcept = default;
};

} // namespace ZTKUtility
