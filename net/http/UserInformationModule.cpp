#include "net/http/UserInformationModule.h"

#include "net/http/UserInformation.h"

namespace nVorn
{

namespace
{
constexpr std::uint16_t kHttpsPort = 443;
}

UserInformationModule::UserInformationModule(const std::string& serviceUrl)
{
    const UniformResourceLocator given(serviceUrl);
    // A port the text names; the parse's default port would follow its scheme.
    UniformResourceId::Groups groups;
    const bool portNamed = UniformResourceId::MatchFullForm(serviceUrl, groups) && groups.size() > 5 &&
                           groups[5].has_value() && given.GetPort() != 0;
    // Set, not left to the default-port rule, which knows no port for "HTTPS".
    const std::uint16_t port = portNamed ? given.GetPort() : kHttpsPort;
    m_baseUrl = UniformResourceLocator("HTTPS", given.GetHost(), port, "", "", "");
}

UserInformationModule::~UserInformationModule() = default;

UniformResourceLocator UserInformationModule::GetBaseUrl() const
{
    tVorn::MutexLock lock(m_lock);
    return m_baseUrl;
}

void UserInformationModule::ParseUserRecord(UserInformation& record, const ZTKUtility::JSONValue& value)
{
    tVorn::MutexLock lock(m_lock);
    record.ParseUserRecord(value);
}

} // namespace nVorn
