#pragma once

#include "net/thread/Mutex.h"

#include <string>
#include <utility>

namespace ZTKUtility
{
class JSONValue;
}

namespace nVorn
{

// The account record of one user: the credentials the caller stores, the
// names and tester flag of the user record, and the session ids of the last
// login. Getters hand out copies taken under the record's lock.
class UserInformation
{
public:
    UserInformation();
    virtual ~UserInformation();

    UserInformation(const UserInformation& other);
    UserInformation& operator=(const UserInformation& other);

    void SetCredentials(const std::string& username, const std::string& password);
    std::string GetUsername() const;
    std::string GetPassword() const;

    std::string GetFirstName() const;
    std::string GetLastName() const;
    std::string GetNickname() const;
    bool IsTester() const;
    std::string GetId() const;
    void SetId(const std::string& id);

    // Public id first, private id second.
    void SetSessionIds(const std::string& publicId, const std::string& privateId);
    std::pair<std::string, std::string> GetSessionIds() const;
    std::string GetPublicId() const;
    std::string GetPrivateId() const;

    // Reads "id", "firstName", "lastName", "nickname" and "tester", in that
    // order. A member that is missing throws the JSON library's exception
    // (JSONNotFound; JSONBadType for a record that is no object), and the
    // members read before it stay read. A member that does not convert
    // leaves its field as it was.
    void ParseUserRecord(const ZTKUtility::JSONValue& record);

    // Every field back to its default, credentials included.
    void Reset();

private:
    void CopyFields(const UserInformation& other);

    std::string m_username;
    std::string m_password;
    std::string m_firstName;
    std::string m_lastName;
    std::string m_nickname;
    bool m_tester = false;
    std::string m_id;
    std::string m_publicId;
    std::string m_privateId;
    mutable tVorn::Mutex m_lock;
};

} // namespace nVorn
