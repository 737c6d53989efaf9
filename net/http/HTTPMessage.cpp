/*
 * Implements the text form of HTTP/1.1 messages: reading and writing the head, header lookup, and
 * small number and Base64 helpers. HTTPMessage keeps its headers as an ordered list of
 * (lower-cased name, value) pairs: SetHeader replaces every pair of a name, AddHeader and ReadHead
 * append, and GetHeader reads the last pair of a name. ReadHead and WriteHead handle the header
 * lines and the blank line themselves and leave the first line to ParseStartLine and GetStartLine,
 * which HTTPRequest defines as method, target and version, and HTTPResponse as version, status and
 * reason.
 */
#include "net/http/HTTPMessage.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace nVorn
{

HTTPMessage::~HTTPMessage() = default;

// Drops leading spaces and trailing spaces, CRs and LFs, so " a: b\r" becomes "a: b"; tabs are
// kept on both sides.
std::string HTTPMessage::Trim(const std::string& text)
{
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ')
        ++begin;
    std::size_t end = text.size();
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    return text.substr(begin, end - begin);
}

// ASCII only and independent of the locale: bytes outside A to Z, UTF-8 ones included, pass
// unchanged, which is what header-name and scheme comparisons rely on.
std::string HTTPMessage::ToLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Accepts only a non-empty run of 0 to 9, with no sign or spaces, and writes value only on
// success. The check before each step rejects anything above 2^64-1, so "18446744073709551615"
// parses and "18446744073709551616" fails.
bool HTTPMessage::ParseDecimal(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    std::uint64_t result = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// Same contract in base 16, either case, no "0x" prefix. Leading zeros keep result at 0 and so
// never trip the guard; a seventeenth significant digit does.
bool HTTPMessage::ParseHex(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    std::uint64_t result = 0;
    for (const char c : text)
    {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (result > (std::numeric_limits<std::uint64_t>::max() >> 4))
            return false;
        result = (result << 4) | digit;
    }
    value = result;
    return true;
}

// Standard Base64 with '+', '/' and '=' padding: each 3 bytes become 4 characters, and a tail of 1
// or 2 bytes is padded with "==" or "=", so "ab" gives "YWI=".
std::string HTTPMessage::Base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0)
    {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        // With a single byte left only two characters carry data, so the third is a pad as well.
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Removing every pair of the name first leaves the header exactly once, at the end of the list.
void HTTPMessage::SetHeader(const std::string& name, const std::string& value)
{
    RemoveHeader(name);
    m_headers.emplace_back(ToLower(name), value);
}

// An empty list just removes the header; several values become repeated lines when the head is
// written.
void HTTPMessage::SetHeader(const std::string& name, const std::vector<std::string>& values)
{
    RemoveHeader(name);
    const std::string key = ToLower(name);
    for (const auto& value : values)
        m_headers.emplace_back(key, value);
}

void HTTPMessage::RemoveHeader(const std::string& name)
{
    const std::string key = ToLower(name);
    m_headers.erase(std::remove_if(m_headers.begin(), m_headers.end(),
                                   [&key](const Header& h) { return h.first == key; }),
                    m_headers.end());
}

// Searches from the end, so among duplicates from AddHeader or ReadHead the last one wins; a
// missing header and an empty value both give an empty string.
std::string HTTPMessage::GetHeader(const std::string& name) const
{
    const std::string key = ToLower(name);
    for (auto it = m_headers.rbegin(); it != m_headers.rend(); ++it)
        if (it->first == key)
            return it->second;
    return std::string();
}

bool HTTPMessage::HasHeader(const std::string& name) const
{
    const std::string key = ToLower(name);
    return std::any_of(m_headers.begin(), m_headers.end(),
                       [&key](const Header& h) { return h.first == key; });
}

// Keeps earlier pairs of the same name; GetHeader will then read this one back.
void HTTPMessage::AddHeader(const std::string& name, const std::string& value)
{
    m_headers.emplace_back(ToLower(name), value);
}

// A missing, empty, signed or non-numeric value reads as 0, the same as an explicit 0.
std::uint64_t HTTPMessage::GetContentLength() const
{
    std::uint64_t length = 0;
    return ParseDecimal(GetHeader("content-length"), length) ? length : 0;
}

void HTTPMessage::SetContentLength(std::uint64_t length)
{
    SetHeader("content-length", std::to_string(length));
}

// Returns the bytes written, counted rather than measured: 2 for each CRLF and 2 for each ": ".
// For "GET / HTTP/1.1" with "host: a" that is 16 + 9 + 2 = 27.
std::size_t HTTPMessage::WriteHead(std::ostream& out) const
{
    const std::string start = GetStartLine();
    out << start << "\r\n";
    std::size_t count = start.size() + 2;
    for (const auto& header : m_headers)
    {
        out << header.first << ": " << header.second << "\r\n";
        count += header.first.size() + header.second.size() + 4;
    }
    out << "\r\n";
    return count + 2;
}

// Returns false only when the start line does not parse. Headers are appended to any already held,
// and the end of the stream stops the loop like a blank line, so a head cut short still returns
// true.
bool HTTPMessage::ReadHead(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    if (!ParseStartLine(Trim(line)))
        return false;
    // A line that is empty or starts with CR ends the head; lines without a colon are skipped
    // rather than rejected.
    while (std::getline(in, line) && !line.empty() && line[0] != '\r')
    {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        m_headers.emplace_back(ToLower(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
    }
    return true;
}

namespace
{
// Indexed by Method: each name's position must match its enumerator, since ParseStartLine and
// MethodName convert between the two by index.
const char* const kMethodNames[] = {"OPTIONS", "GET",   "HEAD",    "POST", "PUT",
                                    "DELETE",  "TRACE", "CONNECT", "PATCH"};
// Must equal the length of kMethodNames; every bounds check below relies on it.
constexpr int kMethodCount = 9;
} // namespace

void HTTPRequest::SetMethodValidated(int method)
{
    // Checks the int before casting, so 9 or -1 becomes UNKNOWN instead of a value outside the
    // enumeration.
    m_method = method >= 0 && method < kMethodCount ? static_cast<Method>(method) : UNKNOWN;
}

void HTTPRequest::SetTarget(const std::string& target)
{
    // Adds the leading slash when it is missing: "index.html" becomes "/index.html", and an empty
    // target becomes "/".
    m_target = !target.empty() && target[0] == '/' ? target : "/" + target;
}

void HTTPRequest::SetBasicAuthorization(const std::string& user, const std::string& password)
{
    // SetHeader lower-cases the name and replaces any earlier authorization header.
    SetHeader("Authorization", "Basic " + Base64(user + ":" + password));
}

// Expects "METHOD target version", such as "GET /a HTTP/1.1": the method must match a name
// exactly, upper case included, and the version is everything after the second space. Both spaces
// are found before anything is stored, so on failure the method and target keep their old values.
bool HTTPRequest::ParseStartLine(const std::string& line)
{
    const auto first = line.find(' ');
    if (first == std::string::npos)
        return false;
    const std::string token = line.substr(0, first);
    const auto name = std::find(std::begin(kMethodNames), std::end(kMethodNames), token);
    if (name == std::end(kMethodNames))
        return false;
    const auto second = line.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    m_method = static_cast<Method>(name - std::begin(kMethodNames));
    m_target = line.substr(first + 1, second - first - 1);
    SetVersion(line.substr(second + 1));
    return true;
}

std::string HTTPRequest::GetStartLine() const
{
    return std::string(MethodName(m_method)) + " " + m_target + " " + GetVersion();
}

// Gives an empty name for UNKNOWN or any value outside the table instead of reading past it.
const char* HTTPRequest::MethodName(Method method)
{
    const int value = static_cast<int>(method);
    return value >= 0 && value < kMethodCount ? kMethodNames[value] : "";
}

bool HTTPResponse::IsKnownStatus(int status)
{
    // Known means 0 or a code ReasonPhrase names; 306 and 418, for example, are not.
    return status == 0 || status == 100 || status == 101 || (status >= 200 && status <= 206) ||
           (status >= 300 && status <= 305) || status == 307 || (status >= 400 && status <= 417) ||
           (status >= 500 && status <= 505);
}

void HTTPResponse::SetStatus(int status)
{
    // Any unknown code is stored as 0, which ParseStartLine reports as failure.
    m_status = IsKnownStatus(status) ? status : 0;
}

// "HTTP/1.1 404 Not Found" gives version "HTTP/1.1", status 404 and reason "Not Found". At most
// three digits directly after the first space are read, so a line whose code is missing, misplaced
// or unknown, such as "HTTP/1.1 299 X", fails with status 0.
bool HTTPResponse::ParseStartLine(const std::string& line)
{
    const auto space = line.find(' ');
    if (space == std::string::npos)
        return false;
    SetVersion(line.substr(0, space));
    // the leading digits of (up to) three characters
    int status = 0;
    for (std::size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    SetStatus(status);
    // The search begins past the status's first digit, so "HTTP/1.1 200" with nothing after it
    // leaves the reason empty.
    const auto reason = line.find(' ', space + 2);
    m_reason = reason == std::string::npos ? std::string() : line.substr(reason + 1);
    return m_status != 0;
}

std::string HTTPResponse::GetStartLine() const
{
    // An empty reason falls back to the standard phrase, so a version of "HTTP/1.1" with status
    // 200 and no reason is written as "HTTP/1.1 200 OK".
    return GetVersion() + " " + std::to_string(m_status) + " " +
           (m_reason.empty() ? ReasonPhrase(m_status) : m_reason);
}

const char* HTTPResponse::ReasonPhrase(int status)
{
    switch (status)
    {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request-URI Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Requested Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "Version Not Supported";
    // Status 0 and every other code without a phrase give an empty string.
    default:
        return "";
    }
}

} // namespace nVorn
