/*
 * Splits and quotes command lines by the Windows C runtime's rules and starts programs detached on
 * POSIX. startDetached splits the command line, puts the program path first as argv[0] and hands
 * over to spawnDetached. That function double-forks so no zombie stays behind, and carries exec
 * failures back over a close-on-exec pipe. needsElevation asks access whether the user may write a
 * folder.
 */
#include "platform/Process.h"

#include "platform/Environment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform
{
namespace
{

// Only space and tab separate arguments when splitting; quoteArgument also quotes other white
// space so that it survives.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The errno goes to the parent through the pipe, retrying on EINTR; _exit leaves without running
// atexit handlers or flushing stdio buffers copied from the parent.
void reportAndExit(int fd, int error)
{
    ssize_t written;
    do
        written = write(fd, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    _exit(127);
}

// Double fork: the middle process ends at once and is reaped here, the
// grandchild is adopted by init, so no zombie stays behind. Exec failures come
// back through a pipe that closes by itself on a successful exec.
int spawnDetached(std::string program, const std::vector<std::string>& arguments,
                  const std::string& workingDirectory)
{
    // the path is the caller's, not relative to the child's folder
    if (!program.empty() && program[0] != '/')
        program = currentDirectory() + "/" + program;

    // argv points into `arguments`, which outlive the call, and it is built before fork so the
    // child only has to call exec.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int errorPipe[2];
    // Both ends are close-on-exec: a successful execv closes the write end, so the parent reads
    // end of file instead of an error code.
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return errno;

    const pid_t middle = fork();
    if (middle < 0)
    {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        return error;
    }
    if (middle == 0)
    {
        close(errorPipe[0]);
        // A new session detaches the grandchild from the launcher's controlling terminal.
        setsid();
        const pid_t child = fork();
        if (child < 0)
            reportAndExit(errorPipe[1], errno);
        if (child > 0)
            _exit(0);

        // The signal mask and ignored signals survive exec, so both are reset and the program
        // starts with defaults whatever the launcher changed.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            reportAndExit(errorPipe[1], errno);
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
        // the child inherits none of our descriptors besides the standard ones
        syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
        // execv does no PATH search, which is why a relative program was made absolute before the
        // chdir above.
        execv(program.c_str(), argv.data());
        reportAndExit(errorPipe[1], errno);
    }

    // The parent's copy of the write end must be closed, or the read below would never see end of
    // file.
    close(errorPipe[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR)
    {
    }
    int error = 0;
    ssize_t got;
    do
        got = read(errorPipe[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    // A full int means a step failed; ECHILD stands in when it reported 0, so a failure never
    // reads as success. End of file means the exec succeeded.
    if (got == static_cast<ssize_t>(sizeof error))
        return error != 0 ? error : ECHILD;
    // Without a report, the middle process must still have exited with 0; otherwise it failed, for
    // example killed before it forked.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ECHILD;
    return 0;
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    const std::size_t length = commandLine.size();
    std::size_t i = 0;
    for (;;)
    {
        while (i < length && isBlank(commandLine[i]))
            ++i;
        if (i >= length)
            break;

        std::string argument;
        bool quoted = false;
        while (i < length)
        {
            const char c = commandLine[i];
            if (!quoted && isBlank(c))
                break;
            if (c == '\\')
            {
                std::size_t end = i;
                while (end < length && commandLine[end] == '\\')
                    ++end;
                const std::size_t count = end - i;
                // Three backslashes before a quote give one backslash and a literal quote: x\\\"y
                // becomes x\"y. Two give one backslash and the quote then opens or closes a run.
                if (end < length && commandLine[end] == '"')
                {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1)
                    {
                        argument += '"';
                        ++end;
                    }
                }
                else
                {
                    argument.append(count, '\\');
                }
                i = end;
                continue;
            }
            if (c == '"')
            {
                // Inside a run a doubled quote gives one literal quote and the run stays open:
                // "a""b" becomes a"b.
                if (quoted && i + 1 < length && commandLine[i + 1] == '"')
                {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += c;
            ++i;
        }
        // The argument is kept even when empty, so a lone "" yields an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string quoteArgument(const std::string& argument)
{
    // An empty argument must be quoted or it would vanish; backslashes alone need no quotes, since
    // they are literal unless a quote follows.
    bool needsQuotes = argument.empty();
    for (const char c : argument)
    {
        if (c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            needsQuotes = true;
    }
    if (!needsQuotes)
        return argument;

    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        if (c == '"')
        {
            // 2n+1 backslashes before a quote give n of them and the quote
            quoted.append(2 * backslashes + 1, '\\');
        }
        else
        {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // doubled, so that the closing quote stays a quote
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

int startDetached(const std::string& program, const std::string& commandLine,
                  const std::string& workingDirectory)
{
    std::vector<std::string> arguments = splitCommandLine(commandLine);
    // The command line holds only the arguments, so the program path goes in front as argv[0].
    arguments.insert(arguments.begin(), program);
    return spawnDetached(program, arguments, workingDirectory);
}

bool needsElevation(const std::string& folder)
{
    // access uses the real user and group ids; a missing folder also fails, so it too counts as
    // needing elevation.
    return access(folder.c_str(), W_OK) != 0;
}

} // namespace platform
