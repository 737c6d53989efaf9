#pragma once

#include "net/http/InternetMediaType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nVorn
{

// A resource name: scheme, host, port (0 = not given), path, query form and
// fragment, plus the user and password of the authority. Path, host and
// fragment are kept as written; user, password and query values are decoded.
class UniformResourceId
{
public:
    // Groups of a grammar match, index 0 being the whole text; an unset entry
    // took no part in the match.
    using Groups = std::vector<std::optional<std::string>>;

    UniformResourceId();
    // The query text is read with URLEncodedForm::Parse.
    UniformResourceId(std::string scheme, std::string host, std::uint16_t port, std::string path,
                      const std::string& query, std::string fragment);
    // Path form ("/path?query#fragment"); text of another form leaves the object empty.
    explicit UniformResourceId(const std::string& pathText);
    virtual ~UniformResourceId();

    UniformResourceId(const UniformResourceId& other);
    // The destination's query pairs are replaced under that form's lock.
    UniformResourceId& operator=(const UniformResourceId& other);

    const std::string& GetScheme() const { return m_scheme; }
    const std::string& GetHost() const { return m_host; }
    std::uint16_t GetPort() const { return m_port; }
    const std::string& GetPath() const { return m_path; }
    URLEncodedForm& GetQuery() { return m_query; }
    const URLEncodedForm& GetQuery() const { return m_query; }
    const std::string& GetFragment() const { return m_fragment; }
    const std::string& GetUser() const { return m_user; }
    const std::string& GetPassword() const { return m_password; }

    void SetScheme(const std::string& scheme) { m_scheme = scheme; }
    void SetHost(const std::string& host) { m_host = host; }
    void SetPort(std::uint16_t port) { m_port = port; }
    void SetPath(const std::string& path) { m_path = path; }
    void SetFragment(const std::string& fragment) { m_fragment = fragment; }
    void SetUser(const std::string& user) { m_user = user; }
    void SetPassword(const std::string& password) { m_password = password; }

    // Every string empty, port 0, no query pairs.
    void Clear();

    // Reads "/path?query#fragment" into path, query and fragment (a part that
    // is absent empties its field). False, changing nothing, for other text.
    bool ParsePath(const std::string& text);

    // The request target: encoded path, then "?" and the query when it has pairs.
    std::string GetPathAndQuery() const;
    // "user:password@host:port", each part only when set.
    std::string GetAuthority() const;
    // "scheme://" authority, path and query, "#fragment".
    std::string ToString() const;
    // "host:port", the port always written.
    std::string GetHostAndPort() const;
    // The text after the path's last "/", "" when there is none.
    std::string GetLastPathSegment() const;

    // http 80, https 443, ftp 21, ftps 990, compared case-sensitively; else 0.
    static std::uint16_t DefaultPort(const std::string& scheme);

    // Percent-encoding (lower-case hex) that keeps letters, digits and
    // "_-.~!*()'" plus, for the path set, ";,/?:@&=+$".
    static std::string EncodePath(const std::string& text);
    static std::string EncodeComponent(const std::string& text);
    // "+" becomes a space; "%" and the next two characters (fewer at the end)
    // become the byte their hexadecimal reading gives, 0 when it holds no digit.
    static std::string Decode(const std::string& text);

    // The two URL grammars, with the groups std::regex (ECMAScript) reports:
    //   path form  ^(/[^\?#]*)(\?[^#]*)?(#.*)?$
    //   full form  ^([A-z]+\:)?(//)?([^/]+@)?([A-z0-9\-\.]+)(\:[0-9]+)?(/.*)?$
    // "A-z" is the byte range 'A'..'z' (it takes "[\]^_`" too) and "." takes
    // any byte but CR and LF. Matched by hand in linear time and without
    // recursion: std::regex recurses once per byte and overflows the stack on
    // a few tens of kilobytes.
    static bool MatchPathForm(const std::string& text, Groups& groups);
    static bool MatchFullForm(const std::string& text, Groups& groups);

protected:
    // Fills the object from a full-form match.
    void Assign(const Groups& groups);

private:
    std::string m_scheme;
    std::string m_host;
    std::uint16_t m_port = 0;
    std::string m_path;
    URLEncodedForm m_query;
    std::string m_fragment;
    std::string m_user;
    std::string m_password;
};

// A URL: construction from text reads a full URL, not only a path.
class UniformResourceLocator : public UniformResourceId
{
public:
    UniformResourceLocator();
    UniformResourceLocator(std::string scheme, std::string host, std::uint16_t port, std::string path,
                           const std::string& query, std::string fragment);
    explicit UniformResourceLocator(const std::string& text);

    // A full URL replaces every field. Text that is not one is read as a path
    // form (ParsePath), which changes only path, query and fragment, or
    // nothing when it is not a path either.
    void Parse(const std::string& text);
};

} // namespace nVorn
