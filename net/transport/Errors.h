#pragma once

#include <string>

// Socket errors are reported with the Windows Sockets numbers the rest of the
// library (and its messages) were written against; these map errno onto them.
namespace nVorn
{

constexpr int kWouldBlock = 10035;
constexpr int kConnectionRefused = 10061;
constexpr int kTimedOut = 10060;
constexpr int kNotASocket = 10038;

// The Windows Sockets number for an errno value; values without a counterpart
// are returned unchanged.
int WinsockError(int errnoValue);
// WinsockError(errno).
int LastSocketError();
// The description of a failed connect for a Windows Sockets number.
std::string ConnectErrorMessage(int winsockError);

} // namespace nVorn
