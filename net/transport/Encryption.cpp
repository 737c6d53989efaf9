/*
 * Implements the socket calls of the encryption policies. The base Encryption answers -1 to every
 * call, and its Close does nothing. NoEncryption maps each call onto the plain socket function,
 * converting Address to a sockaddr_in in network byte order. It refuses lengths over kMaxLength so
 * that the byte count fits the int result.
 */
#include "net/transport/Encryption.h"

#include "net/transport/Address.h"
#include "net/transport/Errors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nVorn
{

namespace
{
constexpr std::size_t kMaxLength = 0x7FFFFFFF;

sockaddr_in ToSockAddr(const Address& address)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(address.GetPort());
    a.sin_addr.s_addr = htonl(address.GetIPv4());
    return a;
}

bool IsBlocking(int handle)
{
    const int flags = fcntl(handle, F_GETFL);
    // A failed fcntl counts as not blocking.
    return flags >= 0 && !(flags & O_NONBLOCK);
}
} // namespace

Encryption::Encryption()
{
    AddMode(2);
}

Encryption::~Encryption() = default;

int Encryption::Connect(int, const Address&, const ConnectCallback&)
{
    // Returns -1 without setting errno or calling the callback.
    return -1;
}

int Encryption::Receive(int, void*, std::size_t, int)
{
    return -1;
}

int Encryption::ReceiveFrom(int, void*, std::size_t, int, Address&)
{
    return -1;
}

int Encryption::Send(int, const void*, std::size_t, int)
{
    return -1;
}

int Encryption::SendTo(int, const void*, std::size_t, int, const Address&)
{
    return -1;
}

void Encryption::Close(int) {}

NoEncryption::NoEncryption()
{
    AddMode(0);
}

int NoEncryption::Connect(int handle, const Address& address, const ConnectCallback& callback)
{
    // A name that did not resolve leaves the address 0, which connect() takes
    // for this machine.
    if (!address.IsResolved())
    {
        errno = EHOSTUNREACH;
        if (callback)
            callback(-1, "The host " + address.GetHostName() + " could not be resolved.");
        return -1;
    }
    const sockaddr_in a = ToSockAddr(address);
    int result = -1;
    // A signal during connect is retried rather than reported.
    do
        result = ::connect(handle, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EINPROGRESS && IsBlocking(handle))
        errno = ETIMEDOUT; // a blocking connect only stops early when its send time-out ran out
    if (callback)
        callback(result, result == 0 ? std::string("No Error") : ConnectErrorMessage(LastSocketError()));
    return result;
}

int NoEncryption::Receive(int handle, void* buffer, std::size_t length, int flags)
{
    if (length > kMaxLength)
        return -1;
    // 0 means the peer closed; -1 leaves the reason in errno.
    return static_cast<int>(::recv(handle, buffer, length, flags));
}

int NoEncryption::ReceiveFrom(int handle, void* buffer, std::size_t length, int flags, Address& from)
{
    if (length > kMaxLength)
        return -1;
    sockaddr_in a{};
    socklen_t size = sizeof a;
    const auto result = ::recvfrom(handle, buffer, length, flags, reinterpret_cast<sockaddr*>(&a), &size);
    // `from` changes only when a datagram arrived from an IPv4 sender; otherwise it keeps its old
    // value.
    if (result >= 0 && a.sin_family == AF_INET)
    {
        from.SetIPv4(ntohl(a.sin_addr.s_addr));
        from.SetPort(ntohs(a.sin_port));
    }
    return static_cast<int>(result);
}

int NoEncryption::Send(int handle, const void* data, std::size_t length, int flags)
{
    if (length > kMaxLength)
        return -1;
    // a peer that went away must show up as an error, not as SIGPIPE
    return static_cast<int>(::send(handle, data, length, flags | MSG_NOSIGNAL));
}

int NoEncryption::SendTo(int handle, const void* data, std::size_t length, int flags, const Address& to)
{
    if (length > kMaxLength)
        return -1;
    const sockaddr_in a = ToSockAddr(to);
    return static_cast<int>(::sendto(handle, data, length, flags | MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&a), sizeof a));
}

void NoEncryption::Close(int handle)
{
    // Handles 0 and -1 are taken for no socket. The shutdown ends the connection even where
    // another descriptor shares the socket, then close frees this one.
    if (handle == 0 || handle == -1)
        return;
    ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
}

} // namespace nVorn
