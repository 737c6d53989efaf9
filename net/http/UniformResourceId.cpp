/*
 * Parses, stores and formats URLs. Text goes through MatchPathForm, for a path with an optional
 * query and fragment, or through MatchFullForm, which tries scheme, slashes, user part, host, port
 * and path in regex backtracking order. Assign then splits the full-form groups into fields and
 * hands the path part on to ParsePath. Output runs the other way: ToString joins the scheme,
 * GetAuthority and GetPathAndQuery. User and password are percent-encoded with the component set,
 * and path and fragment with the path set while their existing escapes are kept.
 * UniformResourceLocator differs only in reading a full URL first and falling back to the path
 * form.
 */
#include "net/http/UniformResourceId.h"

#include <cstdlib>
#include <string_view>

namespace nVorn
{

namespace
{

// Compares byte ranges instead of calling isalnum, so the result does not depend on the locale and
// bytes above 127 never count.
bool IsLetterOrDigit(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that pass unescaped in a user or password; any other byte, '@', ':' and '/' included, is
// written as %xx.
bool InComponentSet(unsigned char c)
{
    constexpr std::string_view kMarks = "_-.~!*()'";
    return IsLetterOrDigit(c) || kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

// Adds the reserved delimiters, so an encoded path keeps its '/' separators and any '?', '=' or
// '&' already in it.
bool InPathSet(unsigned char c)
{
    constexpr std::string_view kReserved = ";,/?:@&=+$";
    return InComponentSet(c) || kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// Writes '%' and two lower-case hex digits, high nibble first: a space (0x20) becomes "%20" and
// 0xC3 becomes "%c3".
void AppendEscape(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789abcdef";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Applies the keep predicate byte by byte: a kept byte is copied and any other becomes three
// characters, so the output is never shorter than the input.
template <class Keep> std::string Encode(const std::string& text, Keep keep)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        if (keep(static_cast<unsigned char>(c)))
            out += c;
        else
            AppendEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Path and fragment are stored as they were written, escapes included, so a
// parsed URL must not escape its own "%xx" a second time: a redirect to
// "/a%20b" has to request "/a%20b", not "/a%2520b".
std::string EncodeKeepingEscapes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool escape =
            c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
        if (InPathSet(c) || escape)
            out += text[i];
        else
            AppendEscape(out, c);
    }
    return out;
}

// The grammar's "A-z" is the byte range, brackets, backslash, caret,
// underscore and back-quote included.
bool IsSchemeByte(unsigned char c)
{
    return c >= 'A' && c <= 'z';
}

// Host bytes reuse the scheme range, so a host may hold '_' or '[' as well as letters, digits, '-'
// and '.'.
bool IsHostByte(unsigned char c)
{
    return IsSchemeByte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

constexpr std::size_t npos = std::string::npos;

} // namespace

UniformResourceId::UniformResourceId() = default;

UniformResourceId::UniformResourceId(std::string scheme, std::string host, std::uint16_t port,
                                     std::string path, const std::string& query, std::string fragment)
    : m_scheme(std::move(scheme)), m_host(std::move(host)), m_port(port), m_path(std::move(path)),
      m_query(query), m_fragment(std::move(fragment))
{
}

// The result of ParsePath is ignored, so text that does not start with '/' leaves the
// default-constructed object.
UniformResourceId::UniformResourceId(const std::string& pathText)
{
    ParsePath(pathText);
}

UniformResourceId::~UniformResourceId() = default;

UniformResourceId::UniformResourceId(const UniformResourceId& other)
    : m_scheme(other.m_scheme), m_host(other.m_host), m_port(other.m_port), m_path(other.m_path),
      m_query(other.m_query), m_fragment(other.m_fragment), m_user(other.m_user), m_password(other.m_password)
{
}

UniformResourceId& UniformResourceId::operator=(const UniformResourceId& other)
{
    // Self-assignment returns before any field or the query form's lock is touched.
    if (this == &other)
        return *this;
    m_scheme = other.m_scheme;
    m_host = other.m_host;
    m_port = other.m_port;
    m_path = other.m_path;
    {
        tVorn::MutexLock lock(m_query.GetLock());
        m_query = other.m_query;
    }
    m_fragment = other.m_fragment;
    m_user = other.m_user;
    m_password = other.m_password;
    return *this;
}

void UniformResourceId::Clear()
{
    m_scheme.clear();
    m_host.clear();
    m_port = 0;
    m_path.clear();
    m_query.Clear();
    m_fragment.clear();
    m_user.clear();
    m_password.clear();
}

bool UniformResourceId::ParsePath(const std::string& text)
{
    Groups groups;
    // Nothing has been written yet on a failed match, so the object keeps all its previous fields.
    if (!MatchPathForm(text, groups))
        return false;
    // Group 1 is set on every successful match and holds the path up to the first '?' or '#'.
    m_path = *groups[1];
    // A URL read again (the client reuses one for every redirect) must not
    // keep the pairs or the fragment of the previous text.
    m_query.Clear();
    if (groups[2])
        m_query.Parse(groups[2]->substr(1));
    // substr(1) drops the '#' as well: "/a#top" stores "top".
    m_fragment = groups[3] ? groups[3]->substr(1) : std::string();
    return true;
}

std::string UniformResourceId::GetPathAndQuery() const
{
    // Only the path goes through EncodeKeepingEscapes; the query text comes from the form's own
    // ToString.
    std::string text = EncodeKeepingEscapes(m_path);
    if (!m_query.Empty())
        text += "?" + m_query.ToString();
    return text;
}

std::string UniformResourceId::GetAuthority() const
{
    std::string text;
    // The user part is written when either credential is set, so an empty user with password "p"
    // gives ":p@host".
    if (!m_user.empty() || !m_password.empty())
    {
        text += EncodeComponent(m_user);
        if (!m_password.empty())
            text += ":" + EncodeComponent(m_password);
        text += '@';
    }
    text += m_host;
    // Port 0 stands for "not given" and is left out.
    if (m_port != 0)
        text += ":" + std::to_string(m_port);
    return text;
}

std::string UniformResourceId::ToString() const
{
    std::string text;
    // Without a scheme no "//" is written either, so the text starts with the authority, or with
    // the path when the host is empty too.
    if (!m_scheme.empty())
        text += m_scheme + "://";
    text += GetAuthority();
    text += GetPathAndQuery();
    if (!m_fragment.empty())
        text += "#" + EncodeKeepingEscapes(m_fragment);
    return text;
}

std::string UniformResourceId::GetHostAndPort() const
{
    return m_host + ":" + std::to_string(m_port);
}

std::string UniformResourceId::GetLastPathSegment() const
{
    // "/a/b.txt" gives "b.txt", "/a/" gives "", and a path without any '/' also gives "".
    const std::size_t slash = m_path.rfind('/');
    if (slash == npos)
        return std::string();
    return m_path.substr(slash + 1);
}

std::uint16_t UniformResourceId::DefaultPort(const std::string& scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    if (scheme == "ftp")
        return 21;
    if (scheme == "ftps")
        return 990;
    return 0;
}

std::string UniformResourceId::EncodePath(const std::string& text)
{
    return Encode(text, InPathSet);
}

std::string UniformResourceId::EncodeComponent(const std::string& text)
{
    return Encode(text, InComponentSet);
}

std::string UniformResourceId::Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            out += ' ';
        }
        else if (c == '%')
        {
            // Read exactly as strtoul reads the (at most) two characters, so
            // malformed escapes give its results: "%zz" 0, "% 5" 5, "%-1" 0xff.
            char digits[3] = {0, 0, 0};
            std::size_t count = 0;
            // Takes up to two characters and moves i past them, so the loop resumes after the
            // escape: "a%41b" reads "41" and appends 'A', and a final "%4" reads only "4".
            while (count < 2 && i + 1 < text.size())
                digits[count++] = text[++i];
            const unsigned long value = std::strtoul(digits, nullptr, 16);
            // Only the low byte of the parsed value is appended.
            out += static_cast<char>(static_cast<unsigned char>(value & 0xFF));
        }
        else
        {
            out += c;
        }
    }
    return out;
}

bool UniformResourceId::MatchPathForm(const std::string& text, Groups& groups)
{
    // Every group starts unset, so an absent query or fragment stays unset rather than empty.
    groups.assign(4, std::nullopt);
    if (text.empty() || text[0] != '/')
        return false;
    // Each group runs to the first byte the next one starts with; a shorter
    // run would leave a byte that no later group takes.
    const std::size_t queryAt = text.find_first_of("?#", 1);
    std::size_t fragmentAt = npos;
    if (queryAt != npos)
        fragmentAt = text[queryAt] == '#' ? queryAt : text.find('#', queryAt + 1);
    // Only the fragment is checked for CR and LF, because the path and query classes accept them
    // and "." does not.
    if (fragmentAt != npos && text.find_first_of("\r\n", fragmentAt + 1) != npos)
        return false;
    groups[0] = text;
    // For "/a?x=1#f", queryAt is 2 and fragmentAt is 6, giving groups 1 to 3 as "/a", "?x=1" and
    // "#f"; substr with npos takes the rest when no '?' or '#' follows.
    groups[1] = text.substr(0, queryAt);
    if (queryAt != npos && text[queryAt] == '?')
        groups[2] = text.substr(queryAt, fragmentAt == npos ? npos : fragmentAt - queryAt);
    if (fragmentAt != npos)
        groups[3] = text.substr(fragmentAt);
    return true;
}

bool UniformResourceId::MatchFullForm(const std::string& text, Groups& groups)
{
    const std::size_t size = text.size();
    // Found once, so each matchTail call tests the path for CR and LF in constant time.
    const std::size_t lastLineEnd = text.find_last_of("\r\n");

    // Host, port and path from `at` to the end. The host run can only end at
    // its last byte: the byte after a shorter run is a host byte, which
    // neither ":", "/" nor the end is, so this part has at most one match.
    auto matchTail = [&](std::size_t at, Groups& found)
    {
        std::size_t hostEnd = at;
        while (hostEnd < size && IsHostByte(static_cast<unsigned char>(text[hostEnd])))
            ++hostEnd;
        // The host class needs at least one byte.
        if (hostEnd == at)
            return false;
        std::size_t next = hostEnd;
        if (next < size && text[next] == ':')
        {
            std::size_t digitsEnd = next + 1;
            while (digitsEnd < size && IsDigit(static_cast<unsigned char>(text[digitsEnd])))
                ++digitsEnd;
            // A ':' with no digit after it fails the attempt, because no later group can start
            // with ':'.
            if (digitsEnd == next + 1)
                return false;
            found[5] = text.substr(next, digitsEnd - next);
            next = digitsEnd;
        }
        if (next < size)
        {
            // "(/.*)" to the end: "." takes neither CR nor LF.
            if (text[next] != '/' || (lastLineEnd != npos && lastLineEnd > next))
                return false;
            found[6] = text.substr(next);
        }
        found[4] = text.substr(at, hostEnd - at);
        return true;
    };

    // The optional groups are tried present before absent and "[^/]+" from
    // its longest run down, which is the order ECMAScript backtracking uses;
    // the first success is the match std::regex reports.
    std::size_t schemeEnd = 0;
    while (schemeEnd < size && IsSchemeByte(static_cast<unsigned char>(text[schemeEnd])))
        ++schemeEnd;
    // The scheme group needs one scheme byte or more, followed at once by ':'.
    const bool schemeFits = schemeEnd > 0 && schemeEnd < size && text[schemeEnd] == ':';

    for (int withScheme = schemeFits ? 1 : 0; withScheme >= 0; --withScheme)
    {
        const std::size_t afterScheme = withScheme ? schemeEnd + 1 : 0;
        // compare gives nonzero when fewer than two bytes remain, so the slashes are tried only
        // when both are there.
        const bool slashesFit = text.compare(afterScheme, 2, "//") == 0;
        for (int withSlashes = slashesFit ? 1 : 0; withSlashes >= 0; --withSlashes)
        {
            const std::size_t authorityAt = afterScheme + (withSlashes ? 2 : 0);
            const std::size_t firstSlash = text.find('/', authorityAt);
            // "[^/]+" cannot cross a '/', so the user part has to end before the first one.
            const std::size_t userLimit = firstSlash == npos ? size : firstSlash;
            // Every "@" before the first "/" (with a byte ahead of it) ends a
            // user part, the last one first; then no user part at all.
            std::size_t at = userLimit;
            Groups found;
            while (true)
            {
                std::size_t userEnd = npos;
                // The '@' needs at least one byte between authorityAt and itself.
                if (at > authorityAt + 1)
                {
                    userEnd = text.rfind('@', at - 1);
                    if (userEnd != npos && userEnd <= authorityAt)
                        userEnd = npos;
                }
                found.assign(7, std::nullopt);
                const std::size_t tailAt = userEnd == npos ? authorityAt : userEnd + 1;
                if (matchTail(tailAt, found))
                {
                    found[0] = text;
                    // groups is written only after the tail matched; failed attempts leave it
                    // untouched until the final reset.
                    if (withScheme)
                        found[1] = text.substr(0, schemeEnd + 1);
                    if (withSlashes)
                        found[2] = std::string("//");
                    if (userEnd != npos)
                        found[3] = text.substr(authorityAt, userEnd + 1 - authorityAt);
                    groups = std::move(found);
                    return true;
                }
                if (userEnd == npos)
                    break;
                // The next try ends the user part at an earlier '@': "a@b@h" is tried first with
                // user "a@b@", then with "a@", then with none.
                at = userEnd;
            }
        }
    }
    groups.assign(7, std::nullopt);
    return false;
}

void UniformResourceId::Assign(const Groups& groups)
{
    Clear();
    if (groups[1])
        m_scheme = groups[1]->substr(0, groups[1]->size() - 1);
    if (groups[3])
    {
        // Drops the trailing '@'. The first ':' splits user from password, so "u:p:q@" gives "u"
        // and "p:q", and "u:@" leaves the password empty.
        const std::string userInfo = groups[3]->substr(0, groups[3]->size() - 1);
        const std::size_t colon = userInfo.find(':');
        m_user = Decode(userInfo.substr(0, colon));
        if (colon != npos && colon + 1 < userInfo.size())
            m_password = Decode(userInfo.substr(colon + 1));
    }
    m_host = *groups[4];
    if (groups[5])
    {
        // Reduced modulo 65536 digit by digit: any number of digits is fine.
        unsigned port = 0;
        // Starts at 1 to skip the ':'. ":8080" gives 8080, and ":70000" gives 70000 - 65536 =
        // 4464.
        for (std::size_t i = 1; i < groups[5]->size(); ++i)
            port = (port * 10 + static_cast<unsigned>((*groups[5])[i] - '0')) & 0xFFFF;
        m_port = static_cast<std::uint16_t>(port);
    }
    if (groups[6])
        ParsePath(*groups[6]);
    // Runs after the port group, so an explicit ":0" on an "http" URL also becomes 80.
    if (m_port == 0 && !m_scheme.empty())
        m_port = DefaultPort(m_scheme);
}

UniformResourceLocator::UniformResourceLocator() = default;

UniformResourceLocator::UniformResourceLocator(std::string scheme, std::string host, std::uint16_t port,
                                               std::string path, const std::string& query,
                                               std::string fragment)
    : UniformResourceId(std::move(scheme), std::move(host), port, std::move(path), query, std::move(fragment))
{
}

UniformResourceLocator::UniformResourceLocator(const std::string& text)
{
    Parse(text);
}

void UniformResourceLocator::Parse(const std::string& text)
{
    Groups groups;
    if (MatchFullForm(text, groups))
        Assign(groups);
    else
        ParsePath(text);
}

} // namespace nVorn
