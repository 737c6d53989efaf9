/*
 * Starts the root-run helper through an elevation program and reads its verdict.
 * startElevatedChild checks that only root can change the helper, then forks and execs the vector
 * from elevatedArguments, with the child's standard output on a pipe. The caller reads that pipe
 * and passes what it has to elevatedVerdict, which reaps the child. The helper path and the
 * elevation program are shared state under s_lock that tests may replace.
 */
#include "platform/ElevatedInstall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace platform
{
namespace
{

std::mutex s_lock;
std::string s_helper;
std::string s_elevation = "/usr/bin/pkexec";

} // namespace

std::string elevatedHelperPath()
{
    {
        std::lock_guard<std::mutex> lock(s_lock);
        // A path set by setElevatedHelperPath wins; otherwise the path is worked out again from
        // the running executable at each call.
        if (!s_helper.empty())
            return s_helper;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, static_cast<std::size_t>(length));
    // For /opt/v/bin/launcher this gives /opt/v/bin/ followed by the helper's name.
    return path.substr(0, path.rfind('/') + 1) + kElevatedHelperName;
}

void setElevatedHelperPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_lock);
    s_helper = path;
}

void setElevationProgram(const std::string& path)
{
    std::lock_guard<std::mutex> lock(s_lock);
    s_elevation = path;
}

bool onlyRootCanChange(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::string current = path;
    bool childIsRoots = false;
    for (;;)
    {
        struct stat status;
        // lstat keeps a symbolic link from being followed; any link, any owner other than root, or
        // a failed stat ends the walk with false.
        if (lstat(current.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || status.st_uid != 0)
            return false;
        const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // a sticky folder keeps what root has in it root's, however many may
        // write into it; anything else others can write is not root's alone
        const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 && childIsRoots;
        if (othersWrite && !sticky)
            return false;
        if (current == "/")
            return true;
        childIsRoots = true;
        const std::size_t slash = current.rfind('/');
        // For /usr/bin/x the walk checks /usr/bin/x, /usr/bin, /usr and then /.
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
}

const std::vector<std::string>& relaunchEnvironment()
{
    static const std::vector<std::string> names = {
        "DISPLAY",
        "WAYLAND_DISPLAY",
        "XAUTHORITY",
        "XDG_RUNTIME_DIR",
        "DBUS_SESSION_BUS_ADDRESS",
        "LANG",
        "LANGUAGE",
        "LC_ALL",
        "LC_MESSAGES",
        "VELORIN_UPDATE_URL",
        "VELORIN_ACCOUNT_URL",
        "VELORIN_WEB_URL",
        "VELORIN_ACCOUNT_SITE_URL",
        "VELORIN_CA_FILE",
        "VELORIN_TWITTER_URL",
        "VELORIN_FACEBOOK_URL",
        "VELORIN_YOUTUBE_URL",
    };
    return names;
}

std::vector<std::string> elevatedArguments(const std::string& helper,
                                           const std::vector<std::string>& helperArguments)
{
    std::string elevation;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        elevation = s_elevation;
    }
    std::vector<std::string> arguments = {elevation, helper};
    arguments.insert(arguments.end(), helperArguments.begin(), helperArguments.end());
    return arguments;
}

ElevatedChild startElevatedChild(const std::vector<std::string>& helperArguments)
{
    ElevatedChild child;
    // root runs nothing that anyone else could have put in the helper's place
    const std::string helper = elevatedHelperPath();
    if (!onlyRootCanChange(helper))
    {
        child.error = EPERM;
        return child;
    }
    const std::vector<std::string> arguments = elevatedArguments(helper, helperArguments);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int verdict[2];
    // The pipe is close-on-exec, so in the exec'd child only the copy on standard output survives.
    if (pipe2(verdict, O_CLOEXEC) != 0)
    {
        child.error = errno;
        return child;
    }
    const pid_t pid = fork();
    if (pid < 0)
    {
        child.error = errno;
        close(verdict[0]);
        close(verdict[1]);
        return child;
    }
    if (pid == 0)
    {
        // in the launcher's session and process group: pkexec may have to
        // ask for the password on its terminal (the helper puts the
        // installer into a session of its own)
        sigset_t none;
        sigemptyset(&none);
        // The mask and an ignored SIGPIPE would otherwise pass through exec into the elevation
        // program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        dup2(verdict[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        // A failed exec ends with 127, which elevatedVerdict reads as pkexec not having run the
        // helper.
        _exit(127);
    }
    // With the parent's write end closed, reads on verdict see end of file once the child side has
    // closed its own.
    close(verdict[1]);
    child.pid = pid;
    child.verdict = verdict[0];
    return child;
}

ElevatedVerdict elevatedVerdict(const std::string& said, bool ended, int pid, bool& known)
{
    ElevatedVerdict verdict;
    const std::size_t lineEnd = said.find('\n');
    known = lineEnd != std::string::npos || ended;
    if (!known)
        return verdict;
    const std::string line = said.substr(0, lineEnd);
    const std::string refused = kRefusedPrefix;
    // Only a complete line counts: a "started" without a newline at the end of the pipe falls
    // through to the exit status.
    if (lineEnd != std::string::npos && line == kStartedLine)
    {
        verdict.outcome = ElevatedOutcome::Started;
        // the installer runs on in the child: it is waited for, so that it
        // is no zombie while this process lives on
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        return verdict;
    }
    int status = 0;
    // Blocks until the child ends and reaps it; the wait is retried only when a signal interrupts
    // it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (lineEnd != std::string::npos && line.compare(0, refused.size(), refused) == 0)
    {
        verdict.outcome = ElevatedOutcome::Refused;
        verdict.reason = line.substr(refused.size());
        return verdict;
    }
    // A child killed by a signal maps to 128 plus its number, so SIGKILL gives 137 and falls to
    // the generic failure.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 126)
    {
        verdict.outcome = ElevatedOutcome::Dismissed;
        verdict.reason = "the authentication was dismissed";
    }
    else if (code == 127)
    {
        verdict.outcome = ElevatedOutcome::NotAuthorized;
        verdict.reason = "pkexec did not run the helper: the authentication failed or could not be asked for";
    }
    else
    {
        verdict.reason =
            "the helper ended with status " + std::to_string(code) + " without starting the installer";
    }
    return verdict;
}

} // namespace platform
