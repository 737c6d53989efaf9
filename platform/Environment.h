#pragma once

#include <string>

// What the launcher needs to know about the machine it runs on.
namespace platform
{

// The current working directory; empty when it cannot be read.
std::string currentDirectory();

// The parent folder of a path: the path without its last element. The root
// stays the root; a path without a separator yields an empty string.
std::string parentDirectory(const std::string& path);

// The install root: the parent of the working directory; empty when the
// working directory cannot be read.
std::string installRoot();

// Whether the operating system can run 64-bit executables.
bool is64BitCapable();

// Small index of the Windows release the launcher runs on: 0 XP, 1 Server
// 2003, 2 Vista, 3 Windows 7, 4 Windows 8, 5 Windows 8.1, 6 anything else.
int windowsVersionIndex();

} // namespace platform
