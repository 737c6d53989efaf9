// libFuzzer target for the response head reader and the body readers (length,
// chunks with extensions and trailers, to the close). The first input byte
// picks the case, the rest is what the peer sends:
//   bit 0: the peer keeps the connection open after the input (receives time out)
//   bit 1: the response answers a HEAD request
//   bit 2: instead, the rest is a body that is sent chunked and read back
#include "net/http/HTTPStreams.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace nVorn;

namespace
{

using Request = HTTPClientRequest<TLS_Encryption, NoCompression>;
using Response = HTTPClientResponse<TLS_Encryption, NoCompression>;

// Reads the whole response; the body read.
std::string readResponse(const std::string& input, bool openAfterInput, bool answersHead,
                         std::error_code& error)
{
    HTTPResponse response;
    HTTPMemoryChannel channel(input, openAfterInput);
    Response stream(response, nullptr);
    stream.SetChannel(&channel);
    if (answersHead)
        stream.SetRequestMethod(HTTPRequest::HEAD);
    stream.ReceiveHead();
    std::ostringstream body;
    // every read takes at least one byte or ends the stream
    for (std::size_t i = 0; i <= input.size() + 1 && stream.Ok(); ++i)
    {
        const std::size_t count = stream.Read(body);
        if (count > Response::kPieceBytes)
            __builtin_trap();
    }
    if (stream.Ok())
        __builtin_trap();
    if (stream.BytesRead() != body.str().size() || body.str().size() > input.size())
        __builtin_trap();
    if (stream.Error().value() < 0 || stream.Error().value() > 5 || stream.Error().value() == 4)
        __builtin_trap();
    if (answersHead && !body.str().empty())
        __builtin_trap();
    error = stream.Error();
    return body.str();
}

void roundTrip(const std::string& body)
{
    HTTPRequest request;
    request.SetMethod(HTTPRequest::POST);
    HTTPMemoryChannel sent;
    Request stream(request, nullptr);
    stream.SetChannel(&sent);
    std::istringstream in(body);
    for (std::size_t i = 0; i <= body.size() / 4096 + 1 && stream.Write(in) > 0; ++i)
    {
    }
    stream.Finish();
    if (stream.Error() || stream.BytesWritten() != body.size())
        __builtin_trap();
    const std::string& wire = sent.Output();
    const std::size_t headEnd = wire.find("\r\n\r\n") + 4;
    std::error_code error;
    const std::string back = readResponse(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + wire.substr(headEnd), false, false, error);
    if (error || back != body)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (flags & 4)
    {
        roundTrip(rest);
        return 0;
    }
    std::error_code error;
    readResponse(rest, (flags & 1) != 0, (flags & 2) != 0, error);
    return 0;
}
