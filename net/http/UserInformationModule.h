#pragma once

#include "net/http/UniformResourceId.h"
#include "net/thread/Mutex.h"

#include <string>

namespace ZTKUtility
{
class JSONValue;
}

namespace nVorn
{

class UserInformation;

// What an account-service module knows apart from its transport: where the
// service is, and the lock under which its answers go into a record.
class UserInformationModule
{
public:
    // Only the host and port of `serviceUrl` count: the service is always
    // HTTPS, on port 443 unless the URL names another one.
    explicit UserInformationModule(const std::string& serviceUrl);
    virtual ~UserInformationModule();

    UserInformationModule(const UserInformationModule&) = delete;
    UserInformationModule& operator=(const UserInformationModule&) = delete;

    UniformResourceLocator GetBaseUrl() const;

protected:
    // Throws what UserInformation::ParseUserRecord throws.
    void ParseUserRecord(UserInformation& record, const ZTKUtility::JSONValue& value);

private:
    mutable tVorn::Mutex m_lock;
    UniformResourceLocator m_baseUrl;
};

} // namespace nVorn
