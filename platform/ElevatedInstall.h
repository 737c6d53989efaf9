#pragma once

#include <string>
#include <vector>

// Running an update's installer with root rights when the install is not the
// user's to write. pkexec starts a fixed helper from the root-owned install;
// the helper checks the update itself, against the keys built into it, on
// copies in a folder only root can reach, and runs the installer from there.
// The launcher only asks: nothing it says or computed is taken on trust.
// This side starts pkexec and learns whether the helper started the
// installer; the helper's own side is trust/ElevatedHandOff.h.
namespace platform
{

// The helper's file name; it lives beside the launcher's program.
inline constexpr char kElevatedHelperName[] = "velorin-elevated-install";
// Where the helper keeps its copies: made by it, only root may enter it.
inline constexpr char kElevatedCopies[] = "/var/lib/velorin-launcher";

// The helper's verdict, one line on its standard output: this line once
// it has checked everything and is about to run the installer...
inline constexpr char kStartedLine[] = "started";
// ...or this prefix and why it refused, before it ends with status 126.
inline constexpr char kRefusedPrefix[] = "refused: ";

// The helper beside the running program (or the one tests set).
std::string elevatedHelperPath();
// Tests: the helper to use, and the program that stands in for pkexec.
void setElevatedHelperPath(const std::string& path);
void setElevationProgram(const std::string& path);

// Whether only root can change `path`: the file and every folder above it
// belong to root and no one else may write them, except a folder such as
// /tmp that anyone may write into but whose sticky bit keeps others from
// renaming or removing what root owns in it. Links are not followed.
bool onlyRootCanChange(const std::string& path);

// The variables of the launcher's environment that the helper passes on to
// the installer, so that the launcher it starts again (as the user) runs as
// this one did: the display and session, the language, the deployment's
// service addresses. Nothing else of the user's environment reaches root.
const std::vector<std::string>& relaunchEnvironment();

// The argument vector that asks for the helper: pkexec, the helper and
// `helperArguments`, each an argument of its own; nothing passes through a
// shell.
std::vector<std::string> elevatedArguments(const std::string& helper,
                                           const std::vector<std::string>& helperArguments);

// An elevated start under way.
struct ElevatedChild
{
    // 0, or why nothing was started (EPERM: the helper is not one only root
    // can change)
    int error = 0;
    int pid = -1;
    // the read end of the helper's standard output (close-on-exec)
    int verdict = -1;
};

// Starts pkexec with the helper as a direct child of this process (pkexec
// refuses to serve a parent that has gone, which a detached start would
// be), in this process's session, so that pkexec may ask for the password
// on its terminal: standard input and error are this process's, standard
// output a pipe whose read end is returned.
ElevatedChild startElevatedChild(const std::vector<std::string>& helperArguments);

enum class ElevatedOutcome
{
    Started,       // the helper checked the hand-off and starts the installer
    Refused,       // the helper refused it; `reason` says why
    Dismissed,     // the authentication was cancelled
    NotAuthorized, // pkexec refused: no authorization, no agent, or no parent
    Failed,        // anything else
};
struct ElevatedVerdict
{
    ElevatedOutcome outcome = ElevatedOutcome::Failed;
    std::string reason;
};
// What the helper said: `said` is everything read from the pipe so far.
// Once it holds a whole line the verdict is known (`known` true); until
// then, when the pipe has ended (`ended`), the child's exit status is waited
// for and decides.
ElevatedVerdict elevatedVerdict(const std::string& said, bool ended, int pid, bool& known);

} // namespace platform
