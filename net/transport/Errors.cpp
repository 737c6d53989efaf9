/*
 * Translates errno values into the Windows Sockets numbers and those numbers into connect error
 * texts. NoEncryption::Connect chains them: LastSocketError reads errno, WinsockError maps it and
 * ConnectErrorMessage picks the text. For example ETIMEDOUT becomes 10060 and "An attempt to
 * connect timed out without establishing a connection." Both switches must stay in step: a number
 * WinsockError produces without a case in ConnectErrorMessage ends as the unknown-error text.
 */
#include "net/transport/Errors.h"

#include <cerrno>

namespace nVorn
{

int WinsockError(int errnoValue)
{
    switch (errnoValue)
    {
    case EINTR:
        return 10004;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EWOULDBLOCK:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
    // Two errno values share one number, so for these the mapping cannot be reversed.
    case EBADF:
        return 10038;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTUNREACH:
        return 10065;
    default:
        // An unmapped value such as ECONNRESET passes through unchanged, and ConnectErrorMessage
        // then answers with its default text.
        return errnoValue;
    }
}

int LastSocketError()
{
    // errno is read at this call, so it must come right after the failing socket call, before
    // anything else can change errno.
    return WinsockError(errno);
}

std::string ConnectErrorMessage(int winsockError)
{
    // Keyed by the numbers WinsockError produces, plus 10093, which no errno maps to here; callers
    // must pass the mapped number, not the raw errno.
    switch (winsockError)
    {
    case 10004:
        return "The blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall";
    case 10013:
        return "An attempt to connect a datagram socket to broadcast address failed because setsockopt "
               "option "
               "SO_BROADCAST is not enabled.";
    case 10014:
        return "The sockaddr structure pointed to by the name contains incorrect address format for the "
               "associated address family or the namelen parameter is too small. This error is also returned "
               "if the sockaddr structure pointed to by the name parameter with a length specified in the "
               "namelen parameter is not in a valid part of the user address space.";
    case 10022:
        return "The parameter s is a listening socket.";
    case 10035:
        return "The socket is marked as nonblocking and the connection cannot be completed immediately.";
    case 10036:
        return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
               "processing a callback function.";
    case 10037:
        return "A nonblocking connect call is in progress on the specified socket";
    case 10038:
        return "The descriptor specified in the s parameter is not a socket.";
    case 10047:
        return "Addresses in the specified family cannot be used with this socket.";
    case 10048:
        return "The socket's local address is already in use and the socket was not marked to allow address "
               "reuse with SO_REUSEADDR. This error usually occurs when executing bind, but could be delayed "
               "until the connect function if the bind was to a wildcard address (INADDR_ANY or in6addr_any) "
               "for the local IP address. A specific address needs to be implicitly bound by the connect "
               "function.";
    case 10049:
        return "The remote address is not a valid address (such as INADDR_ANY or in6addr_any) .";
    case 10050:
        return "The network subsystem has failed.";
    case 10051:
        return "The network cannot be reached from this host at this time.";
    case 10055:
        return "Note  No buffer space is available. The socket cannot be connected.";
    case 10056:
        return "The socket is already connected (connection-oriented sockets only).";
    case 10060:
        return "An attempt to connect timed out without establishing a connection.";
    case 10061:
        return "The attempt to connect was forcefully rejected.";
    case 10065:
        return "A socket operation was attempted to an unreachable host.";
    case 10093:
        return "A successful WSAStartup call must occur before using this function.";
    default:
        // Any number without a case, including a raw errno value, ends here.
        return "Unknown connect() error.";
    }
}

} // namespace nVorn
