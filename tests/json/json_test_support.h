/*
 * Test helpers shared by the JSON tests. describe() renders a value as a short text that reveals
 * each number's kind, and shows bytes that are not printable as \xHH, so that tests can compare
 * results as strings. ChunkedBuffer is a stream buffer that releases its bytes a few at a time and
 * supports seeking, so the reader's refills and its giving back of look-ahead bytes can be tested
 * on fixed text.
 */
#pragma once

#include "JSONValue.h"

#include <algorithm>
#include <cstdio>
#include <streambuf>
#include <string>

namespace jsontest
{

// A compact, kind-revealing text of a value: u:5 (unsigned), i:-5 (signed), d:0.5 (double),
// s:text (string, other bytes as \xHH), true, null, [a,b], {key=value,...}.
inline std::string describe(const ZTKUtility::JSONValue& v)
{
    using ZTKUtility::JSONValue;
    // The checks run in a fixed order: null, then bool, unsigned, signed, double, string and
    // array. Whatever is left is treated as an object.
    if (v.isNull())
        return "null";
    if (v.is<bool>())
        return v.as<bool>() ? "true" : "false";
    if (v.is<ZTKUtility::UInt64>())
        return "u:" + std::to_string(v.as<unsigned long long>());
    if (v.is<ZTKUtility::Int64>())
        return "i:" + std::to_string(v.as<long long>());
    if (v.is<double>())
    {
        char buffer[64];
        // %.17g keeps enough digits to tell doubles apart, yet drops a zero fraction: 5.0 prints
        // as 5, and 2^64 prints as 1.8446744073709552e+19.
        std::snprintf(buffer, sizeof buffer, "d:%.17g", v.as<double>());
        return buffer;
    }
    if (v.is<std::string>())
    {
        std::string out = "s:";
        for (unsigned char c : v.as<std::string>())
        {
            // A backslash is escaped too, so "\x5C" cannot be mistaken for an escape that was kept
            // as is, as the EscapeTable row shows.
            if (c >= 0x20 && c < 0x7F && c != '\\')
                out += static_cast<char>(c);
            else
            {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            }
        }
        return out;
    }
    std::string out;
    if (v.is<JSONValue::Array>())
    {
        out = "[";
        for (std::size_t i = 0; i < v.size(); ++i)
            out += (i ? "," : "") + describe(v[i]);
        return out + "]";
    }
    out = "{";
    bool first = true;
    // Members come out in the Object's own iteration order, which the reader tests expect to be
    // sorted by key.
    for (const auto& member : v.as<JSONValue::Object>())
    {
        out += (first ? "" : ",") + member.first + "=" + describe(member.second);
        first = false;
    }
    return out + "}";
}

// Hands out its bytes a few at a time, like a file buffer, and can seek; exercises the reader's
// refills and its look-ahead across buffer ends.
class ChunkedBuffer : public std::streambuf
{
public:
    ChunkedBuffer(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk)
    {
        char* base = data_.data();
        // An empty get area at the start makes the very first read call underflow.
        setg(base, base, base);
    }

protected:
    // Each refill opens a window of at most chunk_ bytes starting at the current position. With 10
    // bytes and a chunk of 3, the windows are 0–3, 3–6, 6–9 and 9–10.
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        const std::size_t offset = static_cast<std::size_t>(gptr() - data_.data());
        if (offset >= data_.size())
            return traits_type::eof();
        char* base = data_.data();
        const std::size_t end = std::min(offset + chunk_, data_.size());
        setg(base + offset, base + offset, base + end);
        return traits_type::to_int_type(*gptr());
    }

    // The seek is turned into an absolute position and handed to seekpos. For cur, the position is
    // gptr, so bytes already in the window but not yet taken count as unread.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        const off_type from = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? off_type(gptr() - data_.data())
                                                          : off_type(data_.size());
        return seekpos(from + off, std::ios_base::in);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        const off_type target = off_type(pos);
        // A target equal to the size is allowed and leaves the stream at its end; the next
        // underflow then returns eof.
        if (target < 0 || target > off_type(data_.size()))
            return pos_type(off_type(-1));
        char* at = data_.data() + target;
        // The window is left empty, so the next read refills from the target; this is how the
        // reader gives back bytes it looked at but did not use.
        setg(at, at, at);
        return pos;
    }

private:
    std::string data_;
    std::size_t chunk_;
};

} // namespace jsontest
