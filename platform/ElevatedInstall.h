#pragma once

#include <string>
#include <vector>

// Running an installer with root rights without ever running a file that the
// user could change after it was checked. pkexec starts a fixed helper from
// the root-owned install; the helper copies the installer into a folder of
// its own that only root can reach, checks the copy's SHA-256 against the
// digest the launcher found, and runs the copy. A file changed after the
// launcher checked it no longer matches and is not run.
namespace platform
{

// The helper's file name; it lives beside the launcher's program.
inline constexpr char kElevatedHelperName[] = "velorin-elevated-install";

// The helper beside the running program (or the one tests set).
std::string elevatedHelperPath();
// Tests: the helper to use, and the program that stands in for pkexec.
void setElevatedHelperPath(const std::string& path);
void setElevationProgram(const std::string& path);

// Whether only root can change `path`: the file and every folder above it
// belong to root and no one else may write them. Links are not followed.
bool onlyRootCanChange(const std::string& path);

// The SHA-256 of a file in lower-case hex; empty when it cannot be read or
// is a link.
std::string fileSha256(const std::string& path);

// The argument vector that runs `program` elevated through the helper:
// pkexec, the helper, the digest, the working directory, the program and the
// arguments of `commandLine` (split as a Windows command line). Every part
// travels as an argument of its own; nothing passes through a shell.
std::vector<std::string> elevatedArguments(const std::string& helper, const std::string& digest,
                                           const std::string& program, const std::string& commandLine,
                                           const std::string& workingDirectory);

// Where the helper keeps its copies: made by it, only root may enter it.
inline constexpr char kElevatedCopies[] = "/var/lib/velorin-launcher";

// The helper's work, from its own arguments (digest, working directory,
// program, program arguments): copies the program into a fresh folder below
// `privateBase` (made when missing; it must belong to the running user and
// be closed to everyone else), checks the copy's digest,
// runs it in the working directory, waits for it and removes the copy.
// Returns the program's exit status, or 126 when the copy is refused or
// cannot be made (the reason goes to standard error).
int runCheckedCopy(const std::vector<std::string>& arguments, const std::string& privateBase);

} // namespace platform
