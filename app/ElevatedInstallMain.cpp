// velorin-elevated-install SHA256 WORKING-DIRECTORY PROGRAM [ARGUMENT...]
//
// Started by pkexec when an update's installer must write where the user
// cannot. It runs a root-owned copy of PROGRAM, and only when that copy's
// SHA-256 is the one the launcher checked: a file the user changed since is
// not run.
#include "platform/ElevatedInstall.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return platform::runCheckedCopy(arguments, platform::kElevatedCopies);
}
