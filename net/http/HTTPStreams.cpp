/*
 * Implements the string-backed channel: receives consume `m_input` forward from `m_position` and
 * never wait (time-outs are ignored), while sends append to `m_output`, so the entity streams'
 * head and body code can run over fixed text. It also builds the stream templates once for TLS
 * without compression, matching the header's extern declarations.
 */
#include "net/http/HTTPStreams.h"

namespace nVorn
{

HTTPMemoryChannel::HTTPMemoryChannel(std::string input, bool openAfterInput)
    : m_input(std::move(input)), m_openAfterInput(openAfterInput)
{
}

bool HTTPMemoryChannel::Send(const void* data, std::size_t size)
{
    // A null pointer is refused only when there are bytes to copy.
    if (size > 0 && !data)
        return false;
    m_output.append(static_cast<const char*>(data), size);
    return true;
}

std::size_t HTTPMemoryChannel::Send(std::istream& in, std::size_t count)
{
    std::size_t sent = 0;
    char buffer[4096];
    // A count of 0 copies until the stream runs dry; count 10000 reads 4096, 4096, then 1808.
    while ((count == 0 || sent < count) && in)
    {
        const std::size_t want = count == 0 ? sizeof buffer : std::min(sizeof buffer, count - sent);
        in.read(buffer, static_cast<std::streamsize>(want));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        m_output.append(buffer, got);
        sent += got;
    }
    return sent;
}

std::size_t HTTPMemoryChannel::ReceiveUntil(std::ostream& out, const std::string& delimiter, std::uint32_t,
                                            std::size_t maxBytes)
{
    if (delimiter.empty() || !out)
        return 0;
    const std::size_t limit = maxBytes == 0 ? Unread() : std::min(maxBytes, Unread());
    std::size_t taken = limit;
    const std::size_t found = m_input.find(delimiter, m_position);
    // The delimiter counts only if it ends within the limit, else up to `limit` bytes go out
    // without it; input "ab\r\ncd" at position 0 gives found 2, taken 4.
    if (found != std::string::npos && found + delimiter.size() - m_position <= limit)
        taken = found + delimiter.size() - m_position;
    out.write(m_input.data() + m_position, static_cast<std::streamsize>(taken));
    m_position += taken;
    return taken;
}

std::size_t HTTPMemoryChannel::Receive(std::ostream& out, std::size_t count, std::uint32_t)
{
    if (!out)
        return 0;
    // Fewer unread bytes than asked makes a short return, which the streams pass to FailReceive.
    const std::size_t taken = count == 0 ? Unread() : std::min(count, Unread());
    out.write(m_input.data() + m_position, static_cast<std::streamsize>(taken));
    m_position += taken;
    return taken;
}

std::size_t HTTPMemoryChannel::ReceiveAvailable(std::ostream& out, std::size_t count, std::uint32_t timeoutMs)
{
    // Count 0 takes nothing, as the socket channel does.
    return count == 0 ? 0 : Receive(out, count, timeoutMs);
}

bool HTTPMemoryChannel::IsConnected()
{
    // FailReceive reports kTimedOut while this holds, kUnknown once it does not.
    return m_openAfterInput || Unread() > 0;
}

template class HTTPEntityStream<TLS_Encryption, NoCompression>;
template class HTTPSendStream<TLS_Encryption, NoCompression>;
template class HTTPRecvStream<TLS_Encryption, NoCompression>;
template class HTTPClientRequest<TLS_Encryption, NoCompression>;
template class HTTPClientResponse<TLS_Encryption, NoCompression>;

} // namespace nVorn
