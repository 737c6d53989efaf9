// Linked into every program of a sanitizer build (VELORIN_SANITIZE).
//
// Each sanitizer ends a report with a one-line summary and hands it to this
// hook. Besides writing it to standard error, as the runtime would, the hook
// appends it to "summaries" in the folder named by VELORIN_SANITIZER_REPORTS.
// GCC's combined Address/UndefinedBehaviorSanitizer runtime writes undefined
// behaviour to standard error whatever log_path says, and a test that reads a
// child's standard error may swallow it; the file keeps every report of every
// process for scripts/sanitize.sh to count.
//
// Raw system calls: the hook runs inside the runtime's report, where the
// C library's intercepted functions are best left alone.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
void writeAll(int fd, const char* pData, size_t size)
{
    while (size > 0)
    {
        const long written = syscall(SYS_write, fd, pData, size);
        if (written <= 0)
            return;
        pData += written;
        size -= static_cast<size_t>(written);
    }
}
} // namespace

extern "C" void __sanitizer_report_error_summary(const char* pszSummary)
{
    char line[2048];
    int length = std::snprintf(line, sizeof line, "%s\n", pszSummary);
    if (length <= 0)
        return;
    writeAll(STDERR_FILENO, line, std::strlen(line));

    const char* pszFolder = std::getenv("VELORIN_SANITIZER_REPORTS");
    if (pszFolder == nullptr || *pszFolder == '\0')
        return;
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/summaries", pszFolder) >= static_cast<int>(sizeof path))
        return;
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0)
        return;
    // one write per line, so lines of processes that report at once stay whole
    length = std::snprintf(line, sizeof line, "%ld %s\n", static_cast<long>(syscall(SYS_getpid)), pszSummary);
    if (length > 0)
        writeAll(fd, line, std::strlen(line));
    syscall(SYS_close, fd);
}
