#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nVorn
{

// An HTTP/1.1 message head: start line, version and an ordered header store.
// Header names are stored lower-cased, which makes them case-insensitive.
class HTTPMessage
{
public:
    using Header = std::pair<std::string, std::string>;

    virtual ~HTTPMessage();

    virtual bool ParseStartLine(const std::string& line) = 0;
    // Without the line end.
    virtual std::string GetStartLine() const = 0;

    const std::string& GetVersion() const { return m_version; }
    void SetVersion(const std::string& version) { m_version = version; }

    // Replaces every pair of that name by one pair at the end.
    void SetHeader(const std::string& name, const std::string& value);
    // Replaces every pair of that name by one pair per value, in order.
    void SetHeader(const std::string& name, const std::vector<std::string>& values);
    void RemoveHeader(const std::string& name);
    // The value of the last pair of that name; empty when there is none.
    std::string GetHeader(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    const std::vector<Header>& GetHeaders() const { return m_headers; }
    // Appends without removing earlier pairs of the same name.
    void AddHeader(const std::string& name, const std::string& value);

    // The last "content-length" value; 0 when absent or not a plain decimal number.
    std::uint64_t GetContentLength() const;
    void SetContentLength(std::uint64_t length);

    // Start line, headers and the blank line; the number of bytes written.
    std::size_t WriteHead(std::ostream& out) const;
    // Start line and headers up to the blank line; false when the start line does not parse.
    bool ReadHead(std::istream& in);

    // Helpers shared with the entity streams.
    // Leading spaces; trailing spaces, CR and LF. Tabs stay.
    static std::string Trim(const std::string& text);
    // Only 'A' to 'Z'.
    static std::string ToLower(std::string text);
    // A non-empty run of decimal digits that fits 64 bits.
    static bool ParseDecimal(const std::string& text, std::uint64_t& value);
    // A non-empty run of hexadecimal digits that fits 64 bits.
    static bool ParseHex(const std::string& text, std::uint64_t& value);
    // RFC 4648 with "=" padding.
    static std::string Base64(const std::string& bytes);

protected:
    HTTPMessage() = default;
    HTTPMessage(const HTTPMessage&) = default;
    HTTPMessage& operator=(const HTTPMessage&) = default;

private:
    std::string m_version = "HTTP/1.1";
    std::vector<Header> m_headers;
};

class HTTPRequest : public HTTPMessage
{
public:
    enum Method : int
    {
        OPTIONS = 0,
        GET,
        HEAD,
        POST,
        PUT,
        DELETE,
        TRACE,
        CONNECT,
        PATCH,
        UNKNOWN
    };

    Method GetMethod() const { return m_method; }
    // Stored as given.
    void SetMethod(Method method) { m_method = method; }
    // Values outside the nine methods become UNKNOWN.
    void SetMethodValidated(int method);
    const std::string& GetTarget() const { return m_target; }
    // A target not starting with "/" gets one in front.
    void SetTarget(const std::string& target);
    void SetBasicAuthorization(const std::string& user, const std::string& password);

    bool ParseStartLine(const std::string& line) override;
    std::string GetStartLine() const override;

    // "" for UNKNOWN and values outside the enumeration.
    static const char* MethodName(Method method);

private:
    Method m_method = GET;
    std::string m_target = "/";
};

class HTTPResponse : public HTTPMessage
{
public:
    int GetStatus() const { return m_status; }
    // Only the known statuses are kept; any other value stores 0.
    void SetStatus(int status);
    const std::string& GetReason() const { return m_reason; }
    void SetReason(const std::string& reason) { m_reason = reason; }
    bool IsSuccess() const { return m_status >= 200 && m_status <= 299; }
    bool IsRedirect() const { return m_status >= 300 && m_status <= 399; }

    bool ParseStartLine(const std::string& line) override;
    // Uses the standard phrase when the reason is empty.
    std::string GetStartLine() const override;

    static bool IsKnownStatus(int status);
    // "" for codes without a phrase.
    static const char* ReasonPhrase(int status);

private:
    int m_status = 200;
    std::string m_reason;
};

} // namespace nVorn
