#pragma once

#include "net/http/HTTP.h"
#include "net/http/UserInformation.h"
#include "net/http/UserInformationClientModule.h"
#include "net/http/UserInformationModule.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace nVorn
{

// The net client the account service runs on: TLS, no compression.
using AccountNetClient = NetClient<HTTPSClient, HTTPSClientRequest, HTTPSClientResponse>;

// Logs a user in to the account service and fetches the user record, JSON
// over HTTPS: POST "/sessions" with the record's credentials, then, on the
// same handle and connection, GET "/sessions/<private id>/user". The result
// callback runs once per operation that got a handle, on a worker of the net
// client, after the handle is released; the record must not be read while an
// operation runs. Redirects are followed only to "https" on the service's own
// host and port, up to the client's bound; any other ends the operation with
// the message "REDIRECT REFUSED".
//
// Callbacks in flight use this object: the net client's work for it must be
// over (its callback called, or the net client destroyed) before it goes.
class HTTPUserInformationClientModule : public UserInformationModule,
                                        public UserInformationClientModule<AccountNetClient>
{
public:
    using NetClientType = AccountNetClient;
    using ResultCallback = UserInformationClientModule<AccountNetClient>::ResultCallback;

    // `serviceUrl`, e.g. "https://accounts.velorin.net/api": only host and port are used.
    HTTPUserInformationClientModule(NetClientType& client, const std::string& serviceUrl);
    ~HTTPUserInformationClientModule() override;

    // Credentials go in here before a login; ids and names come out after it.
    UserInformation& GetUserInformation() { return m_record; }

    // Logs in on `handle`, or on a new handle when it is negative, then fetches
    // the user record. False when no handle could be had: then nothing is
    // sent and the callback is never called.
    bool Login(ResultCallback callback, int handle = -1);

    // Ends the login under way at once, as though it had failed: its handle
    // is released, which cuts its connection off, and its callback is never
    // called. False when there is none, or when its callback has been called
    // or is being called. The caller reports the end itself.
    bool AbandonLogin();

    // Fetches the user record for the stored private id. With
    // `retryOnNotFound`, a 404 logs in again (which fetches the record anew)
    // when credentials are stored. False as for Login.
    bool GetUserInfo(ResultCallback callback, int handle, bool retryOnNotFound);

private:
    void WriteLoginRequest(HTTPSClientRequest& out);
    void WriteUserInfoRequest(HTTPSClientRequest& out);
    void OnLoginResponse(const std::error_code& error, HTTPSClientResponse& in,
                         const ResultCallback& callback, int handle);
    void OnUserInfoResponse(const std::error_code& error, HTTPSClientResponse& in,
                            const ResultCallback& callback, int handle, bool retryOnNotFound);

    // One login from Login() to its result, on the handle it began on.
    struct Operation
    {
        int handle = -1;
        // set by whichever comes first, the result or an abandonment
        std::atomic<bool> over{false};
    };

    UserInformation m_record;
    std::mutex m_operationLock;
    std::shared_ptr<Operation> m_operation;
};

} // namespace nVorn
