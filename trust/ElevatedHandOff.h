#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// The root side of an elevated hand-off, run by the helper that pkexec
// starts (velorin-elevated-install). It trusts nothing the launcher says or
// computed: it reads the update from the user's data folder without following
// a link, copies what it needs into a folder of its own that only root can
// enter, checks the copies against the signed answer (or the signed
// description of a hand-placed package) with the keys built into it, and
// runs the installer from there, unpacked from its checked copy, with a data
// folder of checked copies.
//
// Its arguments:
//   [--env NAME=VALUE]... [--lock FILE]
//   update|repair core_path=CORE data_path=DATA origin_build=B destination_build=N [monolithic|program=NAME]
// --env passes a variable of the user's environment on to the installer (only
// the names platform::relaunchEnvironment() lists), --lock names the
// launcher's single-instance lock, which the installer waits on. The rest is
// the installer's own command line, and program=NAME asks for the stand-alone
// update program NAME of the updates folder instead of the installer.
namespace trust
{

struct ElevatedSettings
{
    // the folder the private copies are made in; made when missing, it must
    // be this process's user's alone
    std::string privateBase;
    // the keys that vouch for updates
    std::vector<std::string> keys;
    // where the verdict line goes
    int verdict = 1;
    // the user who asked (pkexec tells it as PKEXEC_UID), for whom the
    // installer starts the launcher again
    uid_t askingUser = 0;
    // the helper's own environment, NAME=VALUE, on which the installer's is
    // built
    std::vector<std::string> environment;
};

// Checks the hand-off the arguments ask for and runs its installer; says
// "started" on the verdict descriptor before the installer runs, or
// "refused: <why>" (also on standard error). Returns the installer's exit
// status, or 126 when it refused.
int runElevatedHandOff(const std::vector<std::string>& arguments, const ElevatedSettings& settings);

} // namespace trust
