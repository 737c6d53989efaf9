/*
 * Holds a user's credentials, profile names, tester flag, id and session id pair, with every
 * access made under one mutex. Each getter and setter takes that lock for its single read or
 * write. SetSessionIds and GetSessionIds handle both ids under one hold, so a pair read together
 * comes from the same update. Copying locks the source, and assignment locks both objects, before
 * CopyFields runs; CopyFields takes no lock itself. Reset copies a freshly constructed object,
 * bringing every copied field back to its default.
 */
#include "net/http/UserInformation.h"

#include "json/JSONValue.h"

namespace nVorn
{

namespace
{
// Placeholders for the names until a record supplies them; Reset brings them back.
const char* const kUnknownFirstName = "UNKNOWN FIRSTNAME";
const char* const kUnknownLastName = "UNKNOWN LASTNAME";
const char* const kUnknownNickname = "UNKNOWN NICKNAME";
} // namespace

UserInformation::UserInformation()
    : m_firstName(kUnknownFirstName), m_lastName(kUnknownLastName), m_nickname(kUnknownNickname)
{
}

UserInformation::~UserInformation() = default;

UserInformation::UserInformation(const UserInformation& other)
{
    tVorn::MutexLock lock(other.m_lock);
    CopyFields(other);
}

UserInformation& UserInformation::operator=(const UserInformation& other)
{
    if (this != &other)
    {
        // Both objects are held together, so neither can change while the fields are copied.
        tVorn::PairLock lock(m_lock, other.m_lock);
        CopyFields(other);
    }
    return *this;
}

// Copies the data fields only, and the mutex is not copied, so each object keeps its own; callers
// must already hold the locks.
void UserInformation::CopyFields(const UserInformation& other)
{
    m_username = other.m_username;
    m_password = other.m_password;
    m_firstName = other.m_firstName;
    m_lastName = other.m_lastName;
    m_nickname = other.m_nickname;
    m_tester = other.m_tester;
    m_id = other.m_id;
    m_publicId = other.m_publicId;
    m_privateId = other.m_privateId;
}

void UserInformation::SetCredentials(const std::string& username, const std::string& password)
{
    tVorn::MutexLock lock(m_lock);
    m_username = username;
    m_password = password;
}

std::string UserInformation::GetUsername() const
{
    tVorn::MutexLock lock(m_lock);
    return m_username;
}

std::string UserInformation::GetPassword() const
{
    tVorn::MutexLock lock(m_lock);
    return m_password;
}

std::string UserInformation::GetFirstName() const
{
    tVorn::MutexLock lock(m_lock);
    return m_firstName;
}

std::string UserInformation::GetLastName() const
{
    tVorn::MutexLock lock(m_lock);
    return m_lastName;
}

std::string UserInformation::GetNickname() const
{
    tVorn::MutexLock lock(m_lock);
    return m_nickname;
}

bool UserInformation::IsTester() const
{
    tVorn::MutexLock lock(m_lock);
    return m_tester;
}

std::string UserInformation::GetId() const
{
    tVorn::MutexLock lock(m_lock);
    return m_id;
}

void UserInformation::SetId(const std::string& id)
{
    tVorn::MutexLock lock(m_lock);
    m_id = id;
}

void UserInformation::SetSessionIds(const std::string& publicId, const std::string& privateId)
{
    tVorn::MutexLock lock(m_lock);
    m_publicId = publicId;
    m_privateId = privateId;
}

std::pair<std::string, std::string> UserInformation::GetSessionIds() const
{
    tVorn::MutexLock lock(m_lock);
    return {m_publicId, m_privateId};
}

std::string UserInformation::GetPublicId() const
{
    tVorn::MutexLock lock(m_lock);
    return m_publicId;
}

std::string UserInformation::GetPrivateId() const
{
    tVorn::MutexLock lock(m_lock);
    return m_privateId;
}

// Only the id, the names and the tester flag come from the record; credentials and session ids are
// left as they are.
void UserInformation::ParseUserRecord(const ZTKUtility::JSONValue& record)
{
    tVorn::MutexLock lock(m_lock);
    record["id"].get(m_id);
    record["firstName"].get(m_firstName);
    record["lastName"].get(m_lastName);
    record["nickname"].get(m_nickname);
    record["tester"].get(m_tester);
}

void UserInformation::Reset()
{
    tVorn::MutexLock lock(m_lock);
    CopyFields(UserInformation());
}

} // namespace nVorn
