// Stands in for the simulation and its tools in a demo install. It appends one
// record per start to a log file: the program's name, its working directory and
// each argument in brackets, so that a launch can be checked to the byte.
//
// The log is $VELORIN_STANDIN_LOG, or "launch.log" in the install root (the
// parent of the folder that holds the program).

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace
{

std::string ownPath(const char* argv0)
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        return std::string(buffer, static_cast<size_t>(n));
    return argv0 ? argv0 : "";
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A password never goes into the log.
std::string masked(const std::string& argument)
{
    static const std::string passToken = "+pass=";
    if (argument.compare(0, passToken.size(), passToken) == 0 && argument.size() > passToken.size())
        return passToken + "***";
    return argument;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = ownPath(argc > 0 ? argv[0] : nullptr);
    const char* configured = std::getenv("VELORIN_STANDIN_LOG");
    const std::string logPath =
        configured && *configured ? std::string(configured) : parentOf(parentOf(self)) + "/launch.log";

    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        std::strcpy(cwd, "?");

    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));

    std::string record = std::string(stamp) + " started " + self.substr(self.find_last_of('/') + 1) + "\n";
    record += "  cwd [" + std::string(cwd) + "]\n";
    record += "  argc " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i)
        record += "  arg [" + masked(argv[i]) + "]\n";

    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        std::fprintf(stderr, "velorin-standin: cannot open %s: %s\n", logPath.c_str(), std::strerror(errno));
        return 1;
    }
    // several stand-ins may start at once; one record stays in one piece
    flock(fd, LOCK_EX);
    const bool written = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    flock(fd, LOCK_UN);
    close(fd);
    return written ? 0 : 1;
}
