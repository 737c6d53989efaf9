#pragma once

#include <cstdint>
#include <string>

// Where the launcher finds its services. Each value is built in (CMake cache
// variable of the same name) and can be overridden at run time by an
// environment variable: VELORIN_UPDATE_URL, VELORIN_ACCOUNT_URL,
// VELORIN_WEB_URL, VELORIN_ACCOUNT_SITE_URL, VELORIN_CA_FILE, and the
// product's pages VELORIN_TWITTER_URL, VELORIN_FACEBOOK_URL, VELORIN_YOUTUBE_URL.
namespace platform
{

// Update service base URL, ending in "/".
std::string updateServiceUrl();
// Account service API base URL.
std::string accountServiceUrl();
// Web service base URL, ending in "/".
std::string webServiceUrl();
// Account web site base URL.
std::string accountSiteUrl();
// PEM file of extra trusted CA certificates; empty when there is none.
std::string extraCaFile();
// The product's pages that the window's link buttons open in the browser.
std::string twitterPageUrl();
std::string facebookPageUrl();
std::string youTubeChannelUrl();

// The port a service URL names, or 443 (https) / 80 (http) when it names none;
// 0 when the URL cannot be read.
std::uint16_t portOfUrl(const std::string& url);

} // namespace platform
