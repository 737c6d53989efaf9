// velorin-elevated-install [--env NAME=VALUE]... [--lock FILE]
//     update|repair core_path=CORE data_path=DATA origin_build=B destination_build=N
//     [monolithic|program=NAME]
//
// Started by pkexec when an update's installer must write where the user
// cannot. It checks the update itself, on copies only root can reach, with
// the keys built into it, and runs the installer from there; it says
// "started" or "refused: <why>" on its standard output first.
#include "platform/ElevatedInstall.h"
#include "trust/ElevatedHandOff.h"
#include "trust/UpdateKeys.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    trust::ElevatedSettings settings;
    settings.privateBase = platform::kElevatedCopies;
    settings.keys = trust::builtInKeys();
    settings.verdict = STDOUT_FILENO;
    // pkexec says who asked; run otherwise, the caller asked for itself
    settings.askingUser = getuid();
    const char* asking = std::getenv("PKEXEC_UID");
    if (asking && *asking && std::string(asking).find_first_not_of("0123456789") == std::string::npos)
        settings.askingUser = static_cast<uid_t>(std::strtoul(asking, nullptr, 10));
    for (char** entry = environ; entry && *entry; ++entry)
        settings.environment.emplace_back(*entry);
    return trust::runElevatedHandOff(std::vector<std::string>(argv + 1, argv + argc), settings);
}
