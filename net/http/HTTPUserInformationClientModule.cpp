#include "net/http/HTTPUserInformationClientModule.h"

#include "json/JSONValue.h"

#include <cstdint>
#include <exception>
#include <sstream>
#include <utility>

namespace nVorn
{

namespace
{
const char* const kSessionMediaType = "application/vnd.ztk.velorin2.session.v1+json";
const char* const kUserMediaType = "application/vnd.ztk.velorin2.user.v1+json";

const char* const kNetworkError = "UNEXPECTED NETWORKING ERROR";
const char* const kLoginReceiveError = "HTTP RECEIVE ERROR";
const char* const kInvalidLoginResponse = "INVALID LOGIN RESPONSE";
const char* const kLoginParseError = "LOGIN PARSE ERROR";
const char* const kUserInfoReceiveError = "UNEXPECTED HTTP RECEIVE ERROR";
const char* const kInvalidUserInfoResponse = "INVALID USER INFO RESPONSE";
const char* const kUserInfoParseError = "USER INFO PARSE ERROR";
const char* const kRedirectRefused = "REDIRECT REFUSED";

// Both answers of a login are small; a longer body is not held in memory.
const std::uint64_t kMaxBodyBytes = 1024 * 1024;

// The whole body; false when it could not be received or is longer than
// kMaxBodyBytes, which an announced length shows before anything is read.
bool ReadBody(HTTPSClientResponse& in, std::string& body)
{
    if (in.GetResponse().GetContentLength() > kMaxBodyBytes)
        return false;
    std::ostringstream out;
    std::uint64_t total = 0;
    while (in.Ok())
    {
        total += in.Read(out);
        if (total > kMaxBodyBytes)
            return false;
    }
    body = out.str();
    return !in.Error();
}

// Throws the JSON library's exceptions for text that is not JSON.
ZTKUtility::JSONValue ParseJson(const std::string& text)
{
    std::istringstream in(text);
    ZTKUtility::JSONValue value;
    in >> value;
    return value;
}

// The reason text of a refusal. A server may send none, and an empty message
// would tell the caller that the login succeeded, so the status stands in.
std::string RefusalMessage(const HTTPResponse& response)
{
    if (!response.GetReason().empty())
        return response.GetReason();
    return "HTTP " + std::to_string(response.GetStatus());
}
// What both answers go through before their bodies are parsed. Empty when the
// answer is a 2xx of `mediaType`, whose body is then in `body`.
std::string CheckAnswer(const std::error_code& error, HTTPSClientResponse& in, std::string& body,
                        const char* receiveError, const char* mediaType, const char* wrongTypeError)
{
    const HTTPResponse& response = in.GetResponse();
    if (error == HTTP::MakeError(HTTP::kRedirectRefused))
        return kRedirectRefused;
    if (error)
        return kNetworkError;
    if (!ReadBody(in, body))
        return receiveError;
    if (!response.IsSuccess())
        return RefusalMessage(response);
    if (response.GetHeader("content-type") != mediaType)
        return wrongTypeError;
    return std::string();
}

} // namespace

HTTPUserInformationClientModule::HTTPUserInformationClientModule(NetClientType& client,
                                                                 const std::string& serviceUrl)
    : UserInformationModule(serviceUrl), UserInformationClientModule<AccountNetClient>(client)
{
}

HTTPUserInformationClientModule::~HTTPUserInformationClientModule() = default;

bool HTTPUserInformationClientModule::Login(ResultCallback callback, int handle)
{
    const bool ownHandle = handle < 0;
    if (ownHandle)
    {
        handle = Acquire(GetBaseUrl());
        if (handle < 0)
            return false;
        // a new operation: its result comes once, unless it was abandoned
        auto operation = std::make_shared<Operation>();
        operation->handle = handle;
        {
            std::lock_guard<std::mutex> lock(m_operationLock);
            m_operation = operation;
        }
        callback = [operation, callback](const std::string& message)
        {
            if (!operation->over.exchange(true) && callback)
                callback(message);
        };
    }
    if (handle < 0)
        return false;
    const bool queued = m_netClient->Submit(
        handle, [this](HTTPSClientRequest& out) { WriteLoginRequest(out); },
        [this, callback, handle](const std::error_code& error, HTTPSClientResponse& in)
        { OnLoginResponse(error, in, callback, handle); });
    if (!queued && ownHandle)
        m_netClient->Release(handle);
    return queued;
}

bool HTTPUserInformationClientModule::AbandonLogin()
{
    std::shared_ptr<Operation> operation;
    {
        std::lock_guard<std::mutex> lock(m_operationLock);
        operation = m_operation;
    }
    if (!operation || operation->over.exchange(true))
        return false;
    // the running transaction's callbacks are suppressed and its socket shut
    m_netClient->Release(operation->handle);
    return true;
}

bool HTTPUserInformationClientModule::GetUserInfo(ResultCallback callback, int handle, bool retryOnNotFound)
{
    const bool ownHandle = handle < 0;
    if (ownHandle)
        handle = Acquire(GetBaseUrl());
    if (handle < 0)
        return false;
    const bool queued = m_netClient->Submit(
        handle, [this](HTTPSClientRequest& out) { WriteUserInfoRequest(out); },
        [this, callback, handle, retryOnNotFound](const std::error_code& error, HTTPSClientResponse& in)
        { OnUserInfoResponse(error, in, callback, handle, retryOnNotFound); });
    if (!queued && ownHandle)
        m_netClient->Release(handle);
    return queued;
}

void HTTPUserInformationClientModule::WriteLoginRequest(HTTPSClientRequest& out)
{
    HTTPRequest& request = out.GetRequest();
    request.SetTarget("/sessions");
    request.SetMethod(HTTPRequest::POST);
    request.SetHeader("content-type", "application/json");
    request.SetHeader("accept", kSessionMediaType);
    // the credentials and the session go to the account service alone
    out.SetRedirectRule(RedirectRule::SameSecureOrigin);

    ZTKUtility::JSONValue::Object credentials;
    credentials["username"] = ZTKUtility::JSONValue(m_record.GetUsername());
    credentials["password"] = ZTKUtility::JSONValue(m_record.GetPassword());
    std::ostringstream text;
    text << ZTKUtility::JSONValue(credentials);
    // no content length: the body goes out chunked
    std::istringstream body(text.str());
    while (out.Ok() && out.Write(body) > 0)
    {
    }
}

void HTTPUserInformationClientModule::WriteUserInfoRequest(HTTPSClientRequest& out)
{
    HTTPRequest& request = out.GetRequest();
    request.SetMethod(HTTPRequest::GET);
    // The id comes from the service's answer: encoded, a CR, LF, space or "/"
    // in it cannot split the request line or reach another path.
    request.SetTarget("/sessions/" + UniformResourceId::EncodeComponent(m_record.GetPrivateId()) + "/user");
    request.SetHeader("accept", kUserMediaType);
    // the session id in the path goes to the account service alone
    out.SetRedirectRule(RedirectRule::SameSecureOrigin);
}

void HTTPUserInformationClientModule::OnLoginResponse(const std::error_code& error, HTTPSClientResponse& in,
                                                      const ResultCallback& callback, int handle)
{
    std::string body;
    std::string message =
        CheckAnswer(error, in, body, kLoginReceiveError, kSessionMediaType, kInvalidLoginResponse);
    if (message.empty())
    {
        std::string publicId;
        std::string privateId;
        try
        {
            const ZTKUtility::JSONValue session = ParseJson(body);
            if (session.contains("publicId") && session.contains("privateId"))
            {
                session["publicId"].get(publicId);
                session["privateId"].get(privateId);
            }
        }
        catch (const std::exception&)
        {
            message = kLoginParseError;
            publicId.clear();
            privateId.clear();
        }
        m_record.SetSessionIds(publicId, privateId);
    }

    if (!message.empty())
    {
        Finish(handle, callback, message);
        return;
    }
    // same handle, so the same worker and, while it stays open, the same connection
    if (!GetUserInfo(callback, handle, false))
        Finish(handle, callback, kNetworkError);
}

void HTTPUserInformationClientModule::OnUserInfoResponse(const std::error_code& error,
                                                         HTTPSClientResponse& in,
                                                         const ResultCallback& callback, int handle,
                                                         bool retryOnNotFound)
{
    std::string body;
    std::string message =
        CheckAnswer(error, in, body, kUserInfoReceiveError, kUserMediaType, kInvalidUserInfoResponse);
    if (message.empty())
    {
        try
        {
            ParseUserRecord(m_record, ParseJson(body));
        }
        catch (const std::exception&)
        {
            message = kUserInfoParseError;
        }
    }

    // a failed transaction's empty response says 200; only a received 404 counts
    const bool notFound = !error && in.GetResponse().GetStatus() == 404;
    if (notFound)
        m_record.SetSessionIds(std::string(), std::string());
    // Without credentials there is nothing to retry with: the 404 is reported.
    if (notFound && retryOnNotFound && !m_record.GetUsername().empty() && !m_record.GetPassword().empty())
    {
        if (!Login(callback, handle))
            Finish(handle, callback, kNetworkError);
        return;
    }
    Finish(handle, callback, message);
}

} // namespace nVorn
