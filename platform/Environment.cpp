/*
 * Answers questions about the running machine through POSIX calls. The working directory comes
 * from getcwd, with a buffer that grows until the path fits. The install root is that directory's
 * parent. 64-bit support is settled at build time, or for a 32-bit build by asking the kernel for
 * the machine name.
 */
#include "platform/Environment.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform
{

std::string currentDirectory()
{
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE while the buffer is too small, so the size doubles from 4096 until
    // the path fits; any other error gives the empty string.
    while (!getcwd(buffer.data(), buffer.size()))
    {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::string parentDirectory(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b"; a lone "/" is kept, finds
    // its slash at 0 and yields "/".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return trimmed.substr(0, slash);
}

std::string installRoot()
{
    const std::string cwd = currentDirectory();
    return cwd.empty() ? cwd : parentDirectory(cwd);
}

bool is64BitCapable()
{
#if defined(__x86_64__) || defined(__aarch64__) || defined(__LP64__)
    return true;
#else
    // a 32-bit build may still run on a 64-bit kernel
    struct utsname name;
    if (uname(&name) != 0)
        return false;
    return std::strstr(name.machine, "64") != nullptr;
#endif
}

int windowsVersionIndex()
{
    // none of the Windows releases the index tells apart
    return 6;
}

} // namespace platform
