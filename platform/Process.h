#pragma once

#include <string>
#include <vector>

namespace platform
{

// Splits a command line into arguments the way the Windows C runtime does:
// blanks (space, tab) separate arguments outside quotes; 2n backslashes before
// a quote give n backslashes and the quote opens or closes a quoted run; 2n+1
// backslashes before a quote give n backslashes and a literal quote; other
// backslashes are literal; "" inside a quoted run gives a literal quote; ""
// on its own is an empty argument.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// The text that splitCommandLine reads back as exactly `argument`, also when it
// is glued to a prefix such as "+email=" and followed by a blank. Returned as
// it stands when it is not empty and holds no white space and no quote;
// otherwise enclosed in quotes, with each quote escaped by a backslash and the
// backslashes before a quote or before the closing quote doubled.
std::string quoteArgument(const std::string& argument);

// Starts `program` without waiting for it, in `workingDirectory`, with the
// arguments of `commandLine` (split as above) after the program path. The
// child is not left behind as a zombie and inherits no descriptors.
// Returns 0 on success, otherwise the error code (errno) of the failed step.
int startDetached(const std::string& program, const std::string& commandLine,
                  const std::string& workingDirectory);

// Whether starting a program that writes into `folder` needs elevated rights:
// true when the user cannot write there.
bool needsElevation(const std::string& folder);

} // namespace platform
