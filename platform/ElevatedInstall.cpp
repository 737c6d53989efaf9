#include "platform/ElevatedInstall.h"

#include "platform/Process.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform
{
namespace
{

std::mutex s_lock;
std::string s_helper;
std::string s_elevation = "/usr/bin/pkexec";

std::string hex(const unsigned char* bytes, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Copies everything from `from` to `to`, hashing it on the way; the digest
// in hex, or empty when a read or write failed.
std::string copyAndHash(int from, int to)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::string();
    std::vector<char> buffer(1 << 20);
    for (;;)
    {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return std::string();
        for (ssize_t done = 0; to >= 0 && done < got;)
        {
            const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return std::string();
            done += put;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::string();
    return hex(digest, length);
}

int refuse(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kElevatedHelperName, why.c_str());
    return 126;
}

} // namespace

std::string elevatedHelperPath()
{
    {
        std::lock_guard<std::mutex> lock(s_lock);
        if (!s_helper.empty())
            return s_helper;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, static_cast<std::size_t>(length));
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
    for (;;)
    {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || S_ISLNK(status.st_mode) || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (current == "/")
            return true;
        const std::size_t slash = current.rfind('/');
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
}

std::string fileSha256(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return std::string();
    const std::string digest = copyAndHash(file, -1);
    close(file);
    return digest;
}

std::vector<std::string> elevatedArguments(const std::string& helper, const std::string& digest,
                                           const std::string& program, const std::string& commandLine,
                                           const std::string& workingDirectory)
{
    std::string elevation;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        elevation = s_elevation;
    }
    std::vector<std::string> arguments = {elevation, helper, digest, workingDirectory, program};
    for (auto& argument : splitCommandLine(commandLine))
        arguments.push_back(std::move(argument));
    return arguments;
}

int runCheckedCopy(const std::vector<std::string>& arguments, const std::string& privateBase)
{
    if (arguments.size() < 3)
        return refuse("usage: " + std::string(kElevatedHelperName) +
                      " SHA256 WORKING-DIRECTORY PROGRAM [ARGUMENT...]");
    const std::string& expected = arguments[0];
    const std::string& workingDirectory = arguments[1];
    const std::string& program = arguments[2];
    if (expected.size() != 64 || expected.find_first_not_of("0123456789abcdef") != std::string::npos)
        return refuse("the digest is not 64 lower-case hexadecimal digits");

    // the base is ours alone: made here when missing, never a link
    struct stat base;
    if ((mkdir(privateBase.c_str(), 0700) != 0 && errno != EEXIST) ||
        lstat(privateBase.c_str(), &base) != 0 || !S_ISDIR(base.st_mode) || base.st_uid != geteuid() ||
        (base.st_mode & 077) != 0)
        return refuse(privateBase + " is not a folder that only this user may enter");
    std::string folder = privateBase + "/velorin-install-XXXXXX";
    // a folder of our own, which only its owner may enter
    if (!mkdtemp(folder.data()))
        return refuse("cannot make a private folder below " + privateBase + ": " + std::strerror(errno));
    const std::string copy = folder + "/" + program.substr(program.rfind('/') + 1);
    const auto cleanUp = [&]
    {
        unlink(copy.c_str());
        rmdir(folder.c_str());
    };

    const int from = open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (from < 0 || fstat(from, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int error = errno;
        if (from >= 0)
            close(from);
        cleanUp();
        return refuse(program + " is no plain file that can be read" +
                      (from < 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    const int to = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    const std::string digest = to >= 0 ? copyAndHash(from, to) : std::string();
    close(from);
    const bool written = to >= 0 && fsync(to) == 0 && close(to) == 0;
    if (!written || digest.empty())
    {
        cleanUp();
        return refuse("cannot copy " + program + " into " + folder);
    }
    if (digest != expected)
    {
        cleanUp();
        return refuse(program + " is not the file that was checked (its SHA-256 is " + digest + ", not " +
                      expected + "); it is not run");
    }

    std::vector<std::string> programArguments(arguments.begin() + 2, arguments.end());
    programArguments[0] = copy;
    std::vector<char*> argv;
    for (auto& argument : programArguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
    {
        cleanUp();
        return refuse(std::string("cannot start the installer: ") + std::strerror(errno));
    }
    if (child == 0)
    {
        if (chdir(workingDirectory.c_str()) != 0)
        {
            std::fprintf(stderr, "%s: cannot enter %s: %s\n", kElevatedHelperName, workingDirectory.c_str(),
                         std::strerror(errno));
            _exit(126);
        }
        execv(copy.c_str(), argv.data());
        std::fprintf(stderr, "%s: cannot run %s: %s\n", kElevatedHelperName, copy.c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    int result = 0;
    while (waitpid(child, &result, 0) < 0 && errno == EINTR)
    {
    }
    cleanUp();
    return WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result);
}

} // namespace platform
