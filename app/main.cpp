#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The launcher's entry: the window, or a command of the command line. This
// program links no part of Qt Widgets or WebKit; the window is a program of
// its own beside it, VelorinLauncherWindow, which takes this process's place
// with the same arguments.

namespace
{

bool isSet(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue && *pszValue;
}

int startWindow(char** argv)
{
    // Qt would abort without a display; say why instead
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM"))
    {
        std::fputs("velorin-launcher: there is no display to open the window on (DISPLAY is not set).\n"
                   "Without a display, use a command: check-update, update, verify or repair\n"
                   "(see velorin-launcher --help).\n",
                   stderr);
        return cli::kNoDisplay;
    }
    // beside this program's file, wherever it was started through a link from
    char self[PATH_MAX];
    const ssize_t iLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (iLength <= 0)
    {
        std::perror("velorin-launcher: /proc/self/exe");
        return cli::kFailed;
    }
    self[iLength] = '\0';
    std::string window(self);
    window = window.substr(0, window.rfind('/') + 1) + "VelorinLauncherWindow";
    // the same arguments, the first too, so that the process is found by the name it was started as
    execv(window.c_str(), argv);
    std::fprintf(stderr, "velorin-launcher: cannot start %s: %s\n", window.c_str(), std::strerror(errno));
    return cli::kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (cli::opensWindow(arguments))
        return startWindow(argv);
    return cli::run(argc, argv);
}
