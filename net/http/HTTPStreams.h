#pragma once

#include "net/http/HTTPError.h"
#include "net/http/HTTPMessage.h"
#include "net/transport/Compression.h"
#include "net/transport/Packet.h"
#include "net/transport/Socket.h"
#include "net/transport/TLS_Encryption.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

namespace nVorn
{

// What an entity stream moves its bytes through: normally its socket; a
// memory channel lets the head and body readers and writers run over strings.
class HTTPChannel
{
public:
    virtual ~HTTPChannel() = default;
    virtual bool Send(const void* data, std::size_t size) = 0;
    // Up to `count` bytes of the stream; the count sent.
    virtual std::size_t Send(std::istream& in, std::size_t count) = 0;
    virtual std::size_t ReceiveUntil(std::ostream& out, const std::string& delimiter, std::uint32_t timeoutMs,
                                     std::size_t maxBytes) = 0;
    // Waits for all `count` bytes, each wait up to `timeoutMs`; the count received.
    virtual std::size_t Receive(std::ostream& out, std::size_t count, std::uint32_t timeoutMs) = 0;
    // Waits up to `timeoutMs` for a first byte, then takes what else has
    // already arrived, `count` bytes at most.
    virtual std::size_t ReceiveAvailable(std::ostream& out, std::size_t count, std::uint32_t timeoutMs) = 0;
    virtual bool IsConnected() = 0;
    virtual void SetExpectedLength(std::uint64_t total) = 0;
};

// Receives from a string and collects what is sent. After the input is used
// up the channel counts as closed by the peer, or, with `openAfterInput`, as
// a peer that stopped sending (receives then time out at once).
class HTTPMemoryChannel : public HTTPChannel
{
public:
    explicit HTTPMemoryChannel(std::string input = std::string(), bool openAfterInput = false);

    bool Send(const void* data, std::size_t size) override;
    std::size_t Send(std::istream& in, std::size_t count) override;
    std::size_t ReceiveUntil(std::ostream& out, const std::string& delimiter, std::uint32_t timeoutMs,
                             std::size_t maxBytes) override;
    std::size_t Receive(std::ostream& out, std::size_t count, std::uint32_t timeoutMs) override;
    std::size_t ReceiveAvailable(std::ostream& out, std::size_t count, std::uint32_t timeoutMs) override;
    bool IsConnected() override;
    void SetExpectedLength(std::uint64_t total) override { m_expectedLength = total; }

    const std::string& Output() const { return m_output; }
    std::size_t Unread() const { return m_input.size() - m_position; }
    std::uint64_t ExpectedLength() const { return m_expectedLength; }

private:
    std::string m_input;
    std::size_t m_position = 0;
    bool m_openAfterInput = false;
    std::string m_output;
    std::uint64_t m_expectedLength = 0;
};

// The framing state of one message body on one connection. The socket is not
// owned and may be null (a connection that never existed): every operation
// then fails with error 5. Once an error is set it stays, and every later
// operation does nothing.
template <class EncryptionT, class CompressionT> class HTTPEntityStream
{
public:
    using SocketType = Socket<Packet, EncryptionT, CompressionT>;

    // Bodies move in pieces of at most this many bytes per call.
    static constexpr std::size_t kPieceBytes = 4096;
    // A head (or chunk trailer) this long without its end is refused.
    static constexpr std::size_t kMaxHeadBytes = 8192;

    HTTPEntityStream(HTTPMessage& message, SocketType* socket)
        : m_message(&message), m_socket(socket), m_socketChannel(socket)
    {
    }
    virtual ~HTTPEntityStream() = default;

    bool Ok() const { return !m_error && !m_finished; }
    std::error_code Error() const { return m_error; }
    std::uint64_t GetContentLength() const { return m_contentLength; }
    bool IsChunked() const { return m_chunked; }
    bool IsFinished() const { return m_finished; }
    SocketType* GetSocket() const { return m_socket; }

    // Moves the bytes through `channel` (not owned) instead of the socket.
    void SetChannel(HTTPChannel* channel) { m_channel = channel; }

    // How long each receive of this stream waits; 0 (the default) takes
    // HTTP::ReceiveTimeoutMs() at the time of the receive.
    void SetReceiveTimeoutMs(std::uint32_t ms) { m_receiveTimeoutMs = ms; }
    std::uint32_t ReceiveTimeoutMs() const
    {
        return m_receiveTimeoutMs != 0 ? m_receiveTimeoutMs : HTTP::ReceiveTimeoutMs();
    }

protected:
    HTTPMessage& Message() { return *m_message; }
    const HTTPMessage& Message() const { return *m_message; }

    HTTPChannel* Channel()
    {
        if (m_channel)
            return m_channel;
        return m_socket ? &m_socketChannel : nullptr;
    }

    // Keeps the first error.
    void Fail(int code)
    {
        if (!m_error)
            m_error = HTTP::MakeError(code);
    }

    // A receive came back short: still connected means it timed out.
    void FailReceive(HTTPChannel& channel) { Fail(channel.IsConnected() ? HTTP::kTimedOut : HTTP::kUnknown); }

    std::error_code m_error = HTTP::MakeError(HTTP::kSuccess);
    std::uint64_t m_contentLength = 0;
    bool m_chunked = false;
    bool m_finished = false;

private:
    class SocketChannel : public HTTPChannel
    {
    public:
        explicit SocketChannel(SocketType* socket) : m_socket(socket) {}
        bool Send(const void* data, std::size_t size) override { return m_socket->Send(data, size); }
        std::size_t Send(std::istream& in, std::size_t count) override { return m_socket->Send(in, count); }
        std::size_t ReceiveUntil(std::ostream& out, const std::string& delimiter, std::uint32_t timeoutMs,
                                 std::size_t maxBytes) override
        {
            return m_socket->ReceiveUntil(out, delimiter, timeoutMs, maxBytes);
        }
        std::size_t Receive(std::ostream& out, std::size_t count, std::uint32_t timeoutMs) override
        {
            return m_socket->Receive(out, count, timeoutMs);
        }
        std::size_t ReceiveAvailable(std::ostream& out, std::size_t count, std::uint32_t timeoutMs) override
        {
            if (count == 0)
                return 0;
            std::size_t received = m_socket->Receive(out, 1, timeoutMs);
            // a time-out of 0 takes only what is queued already
            if (received == 1 && count > 1)
                received += m_socket->Receive(out, count - 1, 0);
            return received;
        }
        bool IsConnected() override { return m_socket->IsConnected(); }
        void SetExpectedLength(std::uint64_t total) override { m_socket->SetExpectedLength(total); }

    private:
        SocketType* m_socket;
    };

    HTTPMessage* m_message;
    SocketType* m_socket;
    SocketChannel m_socketChannel;
    HTTPChannel* m_channel = nullptr;
    std::uint32_t m_receiveTimeoutMs = 0;
};

// Puts a message on the connection: the head once, then the body with a
// content length, or chunked when the message has none.
template <class EncryptionT, class CompressionT>
class HTTPSendStream : public HTTPEntityStream<EncryptionT, CompressionT>
{
    using Base = HTTPEntityStream<EncryptionT, CompressionT>;

public:
    using typename Base::SocketType;

    HTTPSendStream(HTTPMessage& message, SocketType* socket) : Base(message, socket) {}

    // Sends the next piece of the body from `in` (the head first); the body
    // bytes sent, 0 when nothing was sent.
    std::size_t Write(std::istream& in)
    {
        HTTPChannel* channel = this->Channel();
        if (!channel)
        {
            this->Fail(HTTP::kUnknown);
            return 0;
        }
        if (!this->Ok())
            return 0;
        if (!m_headersSent)
        {
            HTTPMessage& message = this->Message();
            if (!message.HasHeader("content-length"))
            {
                this->m_chunked = true;
                if (!message.HasHeader("transfer-encoding"))
                    message.SetHeader("transfer-encoding", "chunked");
            }
            SendHead(*channel);
            if (this->m_error)
                return 0;
        }
        if (this->m_chunked)
            return WriteChunk(*channel, in);

        if (m_bytesWritten >= this->m_contentLength)
        {
            this->m_finished = true;
            return 0;
        }
        const std::uint64_t remaining = this->m_contentLength - m_bytesWritten;
        const std::size_t sent = channel->Send(
            in, static_cast<std::size_t>(std::min<std::uint64_t>(Base::kPieceBytes, remaining)));
        if (sent == 0)
        {
            this->Fail(HTTP::kUnknown);
            return 0;
        }
        m_bytesWritten += sent;
        return sent;
    }

    // Sends the head if no write did, then ends the body.
    void Finish()
    {
        HTTPChannel* channel = this->Channel();
        if (!channel)
        {
            this->Fail(HTTP::kUnknown);
            return;
        }
        if (this->m_error)
            return;
        if (!m_headersSent)
            SendHead(*channel);
        if (this->m_finished)
            return;
        this->m_finished = true;
        if (this->m_chunked && !this->m_error && !channel->Send("0\r\n\r\n", 5))
            this->Fail(HTTP::kUnknown);
    }

    bool HeadersSent() const { return m_headersSent; }
    std::uint64_t BytesWritten() const { return m_bytesWritten; }

private:
    void SendHead(HTTPChannel& channel)
    {
        m_headersSent = true;
        std::ostringstream buffer;
        std::size_t remaining = this->Message().WriteHead(buffer);
        std::istringstream head(buffer.str());
        while (remaining > 0)
        {
            const std::size_t sent = channel.Send(head, remaining);
            if (sent == 0)
            {
                this->Fail(HTTP::kUnknown);
                break;
            }
            remaining -= std::min(sent, remaining);
        }
        this->m_contentLength = this->Message().GetContentLength();
    }

    std::size_t WriteChunk(HTTPChannel& channel, std::istream& in)
    {
        if (!in)
            return 0;
        char data[Base::kPieceBytes];
        in.read(data, sizeof data);
        const std::size_t count = static_cast<std::size_t>(in.gcount());
        if (count == 0)
            return 0;
        // size line, data and line end go out together
        std::ostringstream size;
        size << std::hex << count << "\r\n";
        std::string frame = size.str();
        frame.append(data, count);
        frame += "\r\n";
        if (!channel.Send(frame.data(), frame.size()))
        {
            this->Fail(HTTP::kUnknown);
            return 0;
        }
        m_bytesWritten += count;
        return count;
    }

    bool m_headersSent = false;
    std::uint64_t m_bytesWritten = 0;
};

// Takes a message off the connection: the head once, then the body by its
// content length, by chunks, or, for a response with neither, up to the close.
template <class EncryptionT, class CompressionT>
class HTTPRecvStream : public HTTPEntityStream<EncryptionT, CompressionT>
{
    using Base = HTTPEntityStream<EncryptionT, CompressionT>;

public:
    using typename Base::SocketType;

    HTTPRecvStream(HTTPMessage& message, SocketType* socket)
        : Base(message, socket), m_response(dynamic_cast<HTTPResponse*>(&message))
    {
    }

    // The method of the request this response answers: the answer to a HEAD
    // carries no body whatever its headers announce. GET unless set.
    void SetRequestMethod(HTTPRequest::Method method) { m_requestMethod = method; }
    HTTPRequest::Method GetRequestMethod() const { return m_requestMethod; }

    // Reads and parses the head; once per stream.
    void ReceiveHead()
    {
        HTTPChannel* channel = this->Channel();
        if (!channel)
        {
            this->Fail(HTTP::kUnknown);
            return;
        }
        if (m_headersReceived || this->m_error)
            return;
        m_headersReceived = true;
        const std::uint32_t timeoutMs = this->ReceiveTimeoutMs();
        std::string head;
        while (!this->m_error)
        {
            std::ostringstream part;
            // A head that stalled right inside its blank line goes on byte by
            // byte, so that no byte after the blank line is taken.
            const std::size_t received =
                EndsInsideBlankLine(head)
                    ? channel->Receive(part, 1, timeoutMs)
                    : channel->ReceiveUntil(part, "\r\n\r\n", timeoutMs, Base::kMaxHeadBytes - head.size());
            if (received == 0)
            {
                this->FailReceive(*channel);
                break;
            }
            head += part.str();
            if (head.size() >= Base::kMaxHeadBytes)
            {
                this->Fail(HTTP::kHeaderTooLarge);
                break;
            }
            if (head.find("\r\n\r\n") != std::string::npos)
            {
                std::istringstream in(head);
                if (!this->Message().ReadHead(in))
                    this->Fail(HTTP::kHeaderCorrupt);
                break;
            }
        }
        if (!this->m_error)
            DecideFraming();
    }

    // Appends the next piece of the body (at most 4096 bytes) to `out`; the
    // byte count. Callers read until the stream is no longer ok.
    std::size_t Read(std::ostream& out) { return ReadBody(out, 0); }

    // Like Read, but waits only for a first byte and then takes what else has
    // arrived already, up to `maxBytes` (at least one): a body bound by its
    // length or by the close moves in pieces as large as the connection has
    // them. A chunked body moves as with Read.
    std::size_t ReadSome(std::ostream& out, std::size_t maxBytes)
    {
        return ReadBody(out, std::max<std::size_t>(maxBytes, 1));
    }

    bool HeadersReceived() const { return m_headersReceived; }
    std::uint64_t BytesRead() const { return m_bytesRead; }
    // The body ends with the connection (a response with neither a content
    // length nor chunked coding).
    bool IsCloseDelimited() const { return m_untilClose; }

private:
    static bool EndsInsideBlankLine(const std::string& head)
    {
        static const std::string blank = "\r\n\r\n";
        for (std::size_t n = 3; n > 0; --n)
            if (head.size() >= n && head.compare(head.size() - n, n, blank, 0, n) == 0)
                return true;
        return false;
    }

    // Responses to HEAD and 1xx, 204 and 304 answers never have a body.
    bool BodyAllowed() const
    {
        if (!m_response)
            return true;
        const int status = m_response->GetStatus();
        return m_requestMethod != HTTPRequest::HEAD && !(status >= 100 && status < 200) && status != 204 &&
               status != 304;
    }

    void DecideFraming()
    {
        const HTTPMessage& message = this->Message();
        this->m_contentLength = message.GetContentLength();
        this->m_chunked = false;
        m_untilClose = false;
        if (this->m_contentLength == 0)
        {
            const std::string coding = HTTPMessage::ToLower(message.GetHeader("transfer-encoding"));
            if (!coding.empty() && coding != "identity")
                this->m_chunked = true;
            // HTTP/1.1 framing: without length or chunks a response body runs to
            // the close; "Transfer-Encoding: identity" without length means none.
            else if (coding.empty() && m_response && !message.HasHeader("content-length"))
                m_untilClose = true;
        }
        if (!BodyAllowed())
        {
            this->m_contentLength = 0;
            this->m_chunked = false;
            m_untilClose = false;
        }
    }

    // The next piece of the body: of what has arrived, up to `available`
    // bytes, or, with 0, a piece waited for whole.
    std::size_t ReadBody(std::ostream& out, std::size_t available)
    {
        HTTPChannel* channel = this->Channel();
        if (!channel)
        {
            this->Fail(HTTP::kUnknown);
            return 0;
        }
        if (!m_headersReceived)
            ReceiveHead();
        if (!this->Ok())
            return 0;
        if (!BodyAllowed())
        {
            this->m_finished = true;
            return 0;
        }
        if (this->m_contentLength > 0)
            return ReadWithLength(*channel, out, available);
        if (this->m_chunked)
            return ReadChunked(*channel, out);
        if (m_untilClose)
            return ReadUntilClose(*channel, out, available > 0 ? available : Base::kPieceBytes);
        this->m_finished = true;
        return 0;
    }

    // With `available` set, up to that many bytes of what has arrived;
    // else a piece, waited for whole.
    std::size_t ReadWithLength(HTTPChannel& channel, std::ostream& out, std::size_t available = 0)
    {
        if (m_bytesRead >= this->m_contentLength)
        {
            this->m_finished = true;
            return 0;
        }
        if (m_bytesRead == 0)
            channel.SetExpectedLength(this->m_contentLength);
        const std::uint64_t remaining = this->m_contentLength - m_bytesRead;
        const std::size_t received =
            available > 0
                ? channel.ReceiveAvailable(
                      out, static_cast<std::size_t>(std::min<std::uint64_t>(available, remaining)),
                      this->ReceiveTimeoutMs())
                : channel.Receive(
                      out, static_cast<std::size_t>(std::min<std::uint64_t>(Base::kPieceBytes, remaining)),
                      this->ReceiveTimeoutMs());
        if (received == 0)
        {
            this->FailReceive(channel);
            return 0;
        }
        m_bytesRead += received;
        return received;
    }

    std::size_t ReadChunked(HTTPChannel& channel, std::ostream& out)
    {
        const std::uint32_t timeoutMs = this->ReceiveTimeoutMs();
        if (m_chunkLeft == 0)
        {
            std::uint64_t size = 0;
            if (!ReadChunkSize(channel, size))
                return 0;
            if (size == 0)
            {
                ReadTrailers(channel);
                if (!this->m_error)
                    this->m_finished = true;
                return 0;
            }
            m_chunkLeft = size;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(Base::kPieceBytes, m_chunkLeft));
        const std::size_t received = channel.Receive(out, wanted, timeoutMs);
        m_bytesRead += received;
        m_chunkLeft -= received;
        if (received < wanted)
        {
            this->FailReceive(channel);
            return received;
        }
        if (m_chunkLeft == 0)
        {
            // the line end after the chunk's data
            std::ostringstream lineEnd;
            if (channel.Receive(lineEnd, 2, timeoutMs) < 2)
                this->FailReceive(channel);
        }
        return received;
    }

    // A chunk-size line is hexadecimal digits, optionally followed by ";"
    // and extensions (ignored). Anything else is corrupt data.
    bool ReadChunkSize(HTTPChannel& channel, std::uint64_t& size)
    {
        std::ostringstream part;
        const std::size_t received =
            channel.ReceiveUntil(part, "\r\n", this->ReceiveTimeoutMs(), Base::kMaxHeadBytes);
        const std::string line = part.str();
        if (received == 0 || !EndsWithLineEnd(line))
        {
            // an over-long line is a size fault only while the peer is still there
            if (line.size() >= Base::kMaxHeadBytes && channel.IsConnected())
                this->Fail(HTTP::kHeaderTooLarge);
            else
                this->FailReceive(channel);
            return false;
        }
        if (!HTTPMessage::ParseHex(HTTPMessage::Trim(line.substr(0, line.find(';'))), size))
        {
            this->Fail(HTTP::kHeaderCorrupt);
            return false;
        }
        return true;
    }

    // Trailer lines up to the blank line; each with a ":" sets a header.
    void ReadTrailers(HTTPChannel& channel)
    {
        std::size_t total = 0;
        for (;;)
        {
            std::ostringstream part;
            const std::size_t received =
                channel.ReceiveUntil(part, "\r\n", this->ReceiveTimeoutMs(), Base::kMaxHeadBytes - total);
            const std::string line = part.str();
            total += received;
            if (total >= Base::kMaxHeadBytes)
            {
                this->Fail(HTTP::kHeaderTooLarge);
                return;
            }
            if (received == 0 || !EndsWithLineEnd(line))
            {
                this->FailReceive(channel);
                return;
            }
            if (line == "\r\n")
                return;
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                this->Message().SetHeader(HTTPMessage::Trim(line.substr(0, colon)),
                                          HTTPMessage::Trim(line.substr(colon + 1)));
        }
    }

    std::size_t ReadUntilClose(HTTPChannel& channel, std::ostream& out, std::size_t piece = Base::kPieceBytes)
    {
        std::size_t received = channel.ReceiveAvailable(out, piece, this->ReceiveTimeoutMs());
        if (received == 0)
        {
            if (channel.IsConnected())
            {
                this->Fail(HTTP::kTimedOut);
                return 0;
            }
            // what arrived just before the close is still body
            received = channel.ReceiveAvailable(out, piece, 0);
            if (received == 0)
            {
                this->m_finished = true;
                return 0;
            }
        }
        m_bytesRead += received;
        return received;
    }

    static bool EndsWithLineEnd(const std::string& line)
    {
        return line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0;
    }

    HTTPResponse* m_response;
    HTTPRequest::Method m_requestMethod = HTTPRequest::GET;
    bool m_headersReceived = false;
    bool m_untilClose = false;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_chunkLeft = 0;
};

// Which redirects a client transaction follows, of those it can follow at all
// (answers to GET and HEAD, up to the client's bound).
enum class RedirectRule
{
    // every one, wherever it leads
    Any,
    // only to "https" on the host and port the transaction began on; any other
    // redirect ends the transaction with HTTP::kRedirectRefused
    SameSecureOrigin,
    // none: a redirect is handed to the response callback as the answer
    None,
};

// The request side of a client transaction.
template <class EncryptionT, class CompressionT>
class HTTPClientRequest : public HTTPSendStream<EncryptionT, CompressionT>
{
public:
    using SocketType = typename HTTPSendStream<EncryptionT, CompressionT>::SocketType;

    HTTPClientRequest(HTTPRequest& request, SocketType* socket)
        : HTTPSendStream<EncryptionT, CompressionT>(request, socket), m_request(&request)
    {
    }

    HTTPRequest& GetRequest() { return *m_request; }
    const HTTPRequest& GetRequest() const { return *m_request; }

    // Which redirects the client follows for this request's transaction.
    void SetRedirectRule(RedirectRule rule) { m_redirectRule = rule; }
    RedirectRule GetRedirectRule() const { return m_redirectRule; }

    // How long each receive of the response waits, its head included; 0
    // (the default) is the client's global time-out.
    void SetResponseTimeoutMs(std::uint32_t ms) { m_responseTimeoutMs = ms; }
    std::uint32_t GetResponseTimeoutMs() const { return m_responseTimeoutMs; }

private:
    HTTPRequest* m_request;
    RedirectRule m_redirectRule = RedirectRule::Any;
    std::uint32_t m_responseTimeoutMs = 0;
};

// The response side of a client transaction.
template <class EncryptionT, class CompressionT>
class HTTPClientResponse : public HTTPRecvStream<EncryptionT, CompressionT>
{
public:
    using SocketType = typename HTTPRecvStream<EncryptionT, CompressionT>::SocketType;

    HTTPClientResponse(HTTPResponse& response, SocketType* socket)
        : HTTPRecvStream<EncryptionT, CompressionT>(response, socket), m_response(&response)
    {
    }

    HTTPResponse& GetResponse() { return *m_response; }
    const HTTPResponse& GetResponse() const { return *m_response; }

private:
    HTTPResponse* m_response;
};

// Built once, in HTTPStreams.cpp, for the policies the launcher uses.
extern template class HTTPEntityStream<TLS_Encryption, NoCompression>;
extern template class HTTPSendStream<TLS_Encryption, NoCompression>;
extern template class HTTPRecvStream<TLS_Encryption, NoCompression>;
extern template class HTTPClientRequest<TLS_Encryption, NoCompression>;
extern template class HTTPClientResponse<TLS_Encryption, NoCompression>;

} // namespace nVorn
