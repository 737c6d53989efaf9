#pragma once

#include "net/http/HTTPError.h"
#include "net/http/HTTPMessage.h"
#include "net/http/HTTPStreams.h"
#include "net/http/UniformResourceId.h"
#include "net/transport/Address.h"
#include "net/transport/Packet.h"
#include "net/transport/TCPClient.h"

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <system_error>

namespace nVorn
{

// Something that runs one request/response exchange on a connection it is given.
template <class RequestT, class ResponseT> class ServiceClient : public Service
{
public:
    using RequestCallback = std::function<void(RequestT&)>;
    using ResponseCallback = std::function<void(const std::error_code&, ResponseT&)>;

    virtual void ProcessTransaction(int connectionId, RequestCallback request, ResponseCallback response) = 0;
};

// The endpoint of a URL: its host name, resolved to IPv4, its port, kind 1, and
// TLS when the scheme is "https" in any case. Address keeps a host name only
// together with its lookup, so `resolve` has nothing to switch off.
inline Address MakeAddress(const UniformResourceLocator& url, bool resolve = true)
{
    (void)resolve;
    const bool secure = HTTPMessage::ToLower(url.GetScheme()) == "https";
    Address address(url.GetHost(), url.GetPort(), secure ? 1 : 0);
    address.SetKind(1);
    return address;
}

// Runs HTTP/1.1 transactions on connections of its own TCP client: builds the
// request, lets the caller fill it, sends it, follows up to five redirects of
// GET and HEAD (each on a new connection that is closed after its response;
// the request callback may narrow which, see RedirectRule), hands the final
// response to the caller and decides whether the connection stays open. Every
// outcome reaches the caller through the response callback.
template <class EncryptionT, class CompressionT>
class HTTPClient : public TCPClient<Packet, EncryptionT, CompressionT>,
                   public ServiceClient<HTTPClientRequest<EncryptionT, CompressionT>,
                                        HTTPClientResponse<EncryptionT, CompressionT>>
{
public:
    using Request = HTTPClientRequest<EncryptionT, CompressionT>;
    using Response = HTTPClientResponse<EncryptionT, CompressionT>;
    using ServiceBase = ServiceClient<Request, Response>;
    using RequestCallback = typename ServiceBase::RequestCallback;
    using ResponseCallback = typename ServiceBase::ResponseCallback;
    using SocketType = typename TCPClient<Packet, EncryptionT, CompressionT>::SocketType;
    // Asked before every callback and redirect; true stops them.
    using AbortCheck = std::function<bool()>;

    static constexpr std::uint16_t kMaxRedirects = 5;

    // Limit of a connect and its TLS handshake: the receive time-out in whole
    // seconds, at least one. Without a limit a peer that accepts and never
    // answers the handshake would hold the connecting thread for good.
    static int ConnectTimeoutSeconds()
    {
        const std::uint32_t ms = HTTP::ReceiveTimeoutMs();
        const std::uint32_t seconds = ms / 1000 + (ms % 1000 ? 1 : 0);
        return seconds < 1 ? 1 : static_cast<int>(seconds);
    }

    HTTPClient() : m_userAgent("ZTK nVorn") {}

    using TCPClient<Packet, EncryptionT, CompressionT>::Connect;

    // A request goes out in several small writes (head, chunks, the last
    // chunk); without TCP_NODELAY each waited for the peer's delayed ACK.
    int Connect(const Address& address, int encryptionMode, int timeoutSeconds,
                const AbortToken& abort) override
    {
        const int id = TCPClient<Packet, EncryptionT, CompressionT>::Connect(address, encryptionMode,
                                                                             timeoutSeconds, abort);
        if (id != 0)
        {
            const int on = 1;
            ::setsockopt(id, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        return id;
    }

    // Callbacks and redirects stop while the client's abort flag (IsInUse) is set.
    void ProcessTransaction(int connectionId, RequestCallback request, ResponseCallback response) override
    {
        ProcessTransaction(connectionId, std::move(request), std::move(response),
                           [this] { return this->IsInUse(); });
    }

    // The same with an abort condition of the caller's own, so that cancelling
    // one caller's work does not silence the transactions of another. With
    // `abort`, the connections of the transaction are watched while it uses
    // them: an abort of its round cuts the connect or wait in progress short,
    // and the transaction fails at once instead of at the end of a time-out.
    void ProcessTransaction(int connectionId, RequestCallback requestCallback,
                            ResponseCallback responseCallback, const AbortCheck& aborted,
                            const AbortToken& abort = AbortToken())
    {
        HTTPRequest request;
        request.SetHeader("user-agent", GetUserAgent());

        std::string location;
        std::uint16_t redirects = 0;
        std::error_code error;
        UniformResourceLocator target;
        int connection = connectionId;
        // what the request callback asked for, and where the transaction began
        RedirectRule rule = RedirectRule::Any;
        std::uint32_t responseTimeoutMs = 0;
        std::string originHost;
        std::uint16_t originPort = 0;

        for (;;)
        {
            // A redirect's connection belongs to this transaction; the caller's stays the caller's.
            const bool ownConnection = !location.empty();
            if (ownConnection)
            {
                connection = this->Connect(MakeAddress(target), 2, ConnectTimeoutSeconds(), abort);
                request.SetTarget(target.GetPathAndQuery());
                request.SetHeader("connection", "close");
            }

            // Released (and, when `close` is left set, closed) however this pass
            // ends, a callback that throws included: a half-sent request or an
            // unread response spoils the connection anyway.
            HeldSocket held(*this, connection, ownConnection, abort);
            SocketType* socket = held.socket;
            if (!socket || !socket->IsConnected() || !held.watched)
            {
                // closed while our reference still keeps its id from being reused;
                // one the abort shut down goes, whoever it belongs to
                held.close = held.close || (socket && !held.watched);
                held.Finish();
                Fail(responseCallback, aborted);
                return;
            }
            held.close = true;

            Request out(request, socket);
            request.SetHeader("host", socket->GetRemoteAddress().GetHostName());
            if (redirects == 0)
            {
                const Address origin = socket->GetRemoteAddress();
                originHost = origin.GetHostName();
                originPort = origin.GetPort();
                if (requestCallback && !aborted())
                {
                    requestCallback(out);
                    rule = out.GetRedirectRule();
                    responseTimeoutMs = out.GetResponseTimeoutMs();
                }
            }
            out.Finish();
            if (!error)
                error = out.Error();

            HTTPResponse response;
            Response in(response, socket);
            // responses to HEAD have no body, whatever their head announces
            in.SetRequestMethod(request.GetMethod());
            in.SetReceiveTimeoutMs(responseTimeoutMs);
            in.ReceiveHead();
            if (!error)
                error = in.Error();

            const std::string next = response.GetHeader("location");
            const bool redirectAsked =
                response.GetStatus() >= 300 && response.GetStatus() <= 399 && !next.empty() &&
                (request.GetMethod() == HTTPRequest::GET || request.GetMethod() == HTTPRequest::HEAD);
            bool redirect = redirectAsked && redirects < kMaxRedirects && rule != RedirectRule::None;
            // under the strict rule a redirect that is not followed fails the
            // transaction: the answer is no answer to the request
            bool refused = false;
            if (redirectAsked && rule == RedirectRule::SameSecureOrigin)
            {
                redirect =
                    redirect && IsSameSecureOrigin(RedirectTarget(next, *socket), originHost, originPort);
                refused = !redirect;
            }

            bool bodyLeft = false;
            if (redirect)
            {
                ++redirects;
                if (!error)
                {
                    std::ostringstream discard;
                    while (in.Ok())
                    {
                        in.Read(discard);
                        discard.str(std::string());
                    }
                    error = in.Error();
                }
                location = next;
                target = RedirectTarget(location, *socket);
                // A redirect that cannot be followed still has an outcome to report.
                if (error && responseCallback && !aborted())
                    responseCallback(error, in);
            }
            else
            {
                location.clear();
                if (refused && !error)
                    error = HTTP::MakeError(HTTP::kRedirectRefused);
                if (responseCallback && !aborted())
                {
                    const bool hadError = static_cast<bool>(error);
                    responseCallback(error, in);
                    if (!hadError)
                        error = in.Error();
                }
                bodyLeft = !error && BodyLeft(in);
            }

            // Value comparisons are exact: "Close" keeps the connection.
            held.close = error || bodyLeft || request.GetHeader("connection") == "close" ||
                         response.GetHeader("connection") == "close";
            held.Finish();

            if (error || location.empty() || aborted())
                return;
        }
    }

    const std::string& GetUserAgent() const { return m_userAgent; }

private:
    // A socket reference of one pass, its handle watched by the abort for as
    // long as the reference keeps it open; closes the connection first when
    // `close` is set, while the reference still keeps its id from being reused.
    struct HeldSocket
    {
        HeldSocket(HTTPClient& owner, int connectionId, bool closeAtEnd, const AbortToken& abortToken)
            : client(owner), id(connectionId), socket(owner.GetSocket(connectionId)), close(closeAtEnd),
              abort(abortToken), watched(socket && abort.Watch(socket->GetHandle()))
        {
        }
        ~HeldSocket() { Finish(); }
        HeldSocket(const HeldSocket&) = delete;
        HeldSocket& operator=(const HeldSocket&) = delete;

        void Finish()
        {
            if (!socket)
                return;
            if (watched)
                abort.Unwatch(socket->GetHandle());
            watched = false;
            if (close)
                client.Disconnect(id);
            client.ReleaseSocket(socket);
            socket = nullptr;
        }

        HTTPClient& client;
        const int id;
        SocketType* socket;
        bool close;
        const AbortToken abort;
        // false when the round was over before the pass began: the connection is shut down
        bool watched;
    };

    // The location as a URL; a relative one is on the host, port and scheme of
    // the connection that answered.
    static UniformResourceLocator RedirectTarget(const std::string& location, SocketType& socket)
    {
        UniformResourceLocator target;
        target.Parse(location);
        if (target.GetHost().empty())
        {
            const Address remote = socket.GetRemoteAddress();
            target.SetHost(remote.GetHostName());
            target.SetPort(remote.GetPort());
            target.SetScheme(socket.GetEncryption().GetMode() == 1 ? "https" : "http");
        }
        return target;
    }

    // Whether `target` is "https" (in any case) on `host` (in any case) and `port`.
    // A scheme-relative location ("//host/...") has no scheme and is not.
    static bool IsSameSecureOrigin(const UniformResourceLocator& target, const std::string& host,
                                   std::uint16_t port)
    {
        if (HTTPMessage::ToLower(target.GetScheme()) != "https")
            return false;
        const std::uint16_t targetPort = target.GetPort() != 0 ? target.GetPort() : std::uint16_t(443);
        return HTTPMessage::ToLower(target.GetHost()) == HTTPMessage::ToLower(host) && targetPort == port;
    }

    // Whether the caller left part of the body unread; the next response on the
    // connection would start inside it, so such a connection is not kept.
    static bool BodyLeft(const Response& in)
    {
        if (!in.Ok())
            return false;
        if (in.IsCloseDelimited() || in.IsChunked())
            return true;
        return in.BytesRead() < in.GetContentLength();
    }

    // No usable connection: error 5 with an empty response on no socket.
    static void Fail(const ResponseCallback& responseCallback, const AbortCheck& aborted)
    {
        const std::error_code error = HTTP::MakeError(HTTP::kUnknown);
        HTTPResponse response;
        Response in(response, nullptr);
        if (responseCallback && !aborted())
            responseCallback(error, in);
    }

    const std::string m_userAgent;
};

} // namespace nVorn
