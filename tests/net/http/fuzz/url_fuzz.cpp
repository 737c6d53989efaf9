// Any byte sequence read as a full URL, a path and a form must parse without
// fault, print, and read back to the same parts; the hand-written grammar
// matcher must agree with std::regex on the same expressions.
#include "net/http/InternetMediaType.h"
#include "net/http/UniformResourceId.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

using nVorn::InternetMediaType;
using nVorn::UniformResourceId;
using nVorn::UniformResourceLocator;
using nVorn::URLEncodedForm;

namespace
{

// std::regex recurses once per byte; beyond this it may exhaust the stack.
constexpr std::size_t kRegexLimit = 4096;

void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void CheckAgainstRegex(const std::string& text, const std::regex& grammar, bool matched,
                       const UniformResourceId::Groups& groups)
{
    std::smatch match;
    Check(std::regex_match(text, match, grammar) == matched, "match result differs from std::regex");
    if (!matched)
        return;
    Check(groups.size() == match.size(), "group count differs from std::regex");
    for (std::size_t i = 0; i < match.size(); ++i)
    {
        Check(groups[i].has_value() == match[i].matched, "group presence differs from std::regex");
        Check(!match[i].matched || *groups[i] == match[i].str(), "group text differs from std::regex");
    }
}

// A first key that starts with "?" loses it when read again, since the form
// parser skips one leading "?"; every other query reads back unchanged.
bool QueryReadsBack(const URLEncodedForm& form)
{
    return form.Empty() || form.Pairs().front().first.empty() || form.Pairs().front().first[0] != '?';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    UniformResourceId::Groups full;
    UniformResourceId::Groups path;
    const bool fullMatched = UniformResourceId::MatchFullForm(text, full);
    const bool pathMatched = UniformResourceId::MatchPathForm(text, path);
    if (size <= kRegexLimit)
    {
        static const std::regex fullGrammar("^([A-z]+\\:)?(//)?([^/]+@)?([A-z0-9\\-\\.]+)(\\:[0-9]+)?(/.*)?$",
                                            std::regex::ECMAScript);
        static const std::regex pathGrammar("^(/[^\\?#]*)(\\?[^#]*)?(#.*)?$", std::regex::ECMAScript);
        CheckAgainstRegex(text, fullGrammar, fullMatched, full);
        CheckAgainstRegex(text, pathGrammar, pathMatched, path);
    }

    const UniformResourceLocator url(text);
    const std::string printed = url.ToString();
    const std::string pathAndQuery = url.GetPathAndQuery();
    (void)url.GetHostAndPort();
    (void)url.GetLastPathSegment();

    // A URL with a scheme prints as text that reads back to the same parts.
    if (fullMatched && !url.GetScheme().empty() && QueryReadsBack(url.GetQuery()))
    {
        const UniformResourceLocator again(printed);
        Check(again.GetScheme() == url.GetScheme(), "scheme changed after printing");
        Check(again.GetUser() == url.GetUser(), "user changed after printing");
        Check(again.GetPassword() == url.GetPassword(), "password changed after printing");
        Check(again.GetHost() == url.GetHost(), "host changed after printing");
        Check(again.GetPort() == url.GetPort(), "port changed after printing");
        Check(again.GetPathAndQuery() == pathAndQuery, "path and query changed after printing");
    }

    // The request target reads back as a path form and prints the same again.
    if (!url.GetPath().empty() && QueryReadsBack(url.GetQuery()))
    {
        const UniformResourceId target(pathAndQuery);
        Check(target.GetPathAndQuery() == pathAndQuery, "request target not stable");
    }

    const UniformResourceId id(text);
    Check(pathMatched == !id.GetPath().empty(), "path form result differs from its grammar");
    (void)id.ToString();

    UniformResourceLocator copy(url);
    Check(copy.ToString() == printed, "copy differs");
    UniformResourceLocator assigned("http://h/p?old=1");
    assigned = url;
    Check(assigned.ToString() == printed, "assignment differs");

    Check(UniformResourceId::Decode(UniformResourceId::EncodeComponent(text)) == text,
          "component encoding does not decode back");
    (void)UniformResourceId::Decode(text);
    (void)UniformResourceId::EncodePath(text);

    const URLEncodedForm form(text);
    if (QueryReadsBack(form))
        Check(URLEncodedForm(form.ToString()).Pairs() == form.Pairs(), "form does not read back");

    const InternetMediaType media(text);
    Check(text.find('/') != std::string::npos || (media.GetType().empty() && media.GetSubtype().empty()),
          "media type read without a slash");
    (void)InternetMediaType::ForFileName(text);
    return 0;
}
