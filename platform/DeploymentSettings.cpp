/*
 * Each service address is read from its environment variable at every call, with the built-in
 * default as fallback. portOfUrl finds the port in such an address by plain string scanning.
 */
#include "platform/DeploymentSettings.h"

#include "DeploymentDefaults.h"

#include <cctype>
#include <cstdlib>

namespace platform
{
namespace
{

std::string fromEnvironment(const char* name, const char* builtIn)
{
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so setting VELORIN_CA_FILE to nothing does not clear a
    // built-in CA file.
    return (value && *value) ? std::string(value) : std::string(builtIn);
}

} // namespace

std::string updateServiceUrl()
{
    return fromEnvironment("VELORIN_UPDATE_URL", VELORIN_DEFAULT_UPDATE_URL);
}
std::string accountServiceUrl()
{
    return fromEnvironment("VELORIN_ACCOUNT_URL", VELORIN_DEFAULT_ACCOUNT_URL);
}
std::string webServiceUrl()
{
    return fromEnvironment("VELORIN_WEB_URL", VELORIN_DEFAULT_WEB_URL);
}
std::string accountSiteUrl()
{
    return fromEnvironment("VELORIN_ACCOUNT_SITE_URL", VELORIN_DEFAULT_ACCOUNT_SITE_URL);
}
std::string extraCaFile()
{
    return fromEnvironment("VELORIN_CA_FILE", VELORIN_DEFAULT_CA_FILE);
}
std::string twitterPageUrl()
{
    return fromEnvironment("VELORIN_TWITTER_URL", VELORIN_DEFAULT_TWITTER_URL);
}
std::string facebookPageUrl()
{
    return fromEnvironment("VELORIN_FACEBOOK_URL", VELORIN_DEFAULT_FACEBOOK_URL);
}
std::string youTubeChannelUrl()
{
    return fromEnvironment("VELORIN_YOUTUBE_URL", VELORIN_DEFAULT_YOUTUBE_URL);
}

std::uint16_t portOfUrl(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return 0;
    std::string scheme = url.substr(0, schemeEnd);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto hostStart = schemeEnd + 3;
    const auto hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority =
        url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    // User info up to the last '@' is dropped, so a colon in a password is not taken for the port.
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    // a bracketed IPv6 literal holds colons of its own
    const auto closeBracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && (closeBracket == std::string::npos || colon > closeBracket))
    {
        const std::string digits = authority.substr(colon + 1);
        if (digits.empty())
            return scheme == "http" ? 80 : 443;
        unsigned long port = 0;
        for (char c : digits)
        {
            if (c < '0' || c > '9')
                return 0;
            port = port * 10 + static_cast<unsigned long>(c - '0');
            // The bound is checked at each digit, so a long run of digits cannot overflow port;
            // "70000" returns 0.
            if (port > 65535)
                return 0;
        }
        return static_cast<std::uint16_t>(port);
    }
    // Any scheme other than http defaults to 443, not only https.
    if (scheme == "http")
        return 80;
    return 443;
}

} // namespace platform
