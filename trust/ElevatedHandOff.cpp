/*
 * Checks a request to run an update installer as root and runs it only once every file it needs
 * has matched a signed answer or signed package description from a trusted key. runElevatedHandOff
 * parses the arguments into a Request, then ElevatedRun::run calls prepare and start. prepare
 * checks that the install is root-owned and at the origin build, makes a fresh private folder, and
 * copies and verifies the files there. start writes the started verdict line, then runs the
 * installer inside that folder and returns its exit status. A refusal writes a refused verdict
 * line and ends with 126, and the private folder is removed when ElevatedRun is destroyed.
 */
#include "trust/ElevatedHandOff.h"

#include "platform/ElevatedInstall.h"
#include "platform/Folder.h"
#include "trust/Bzip2Unpack.h"
#include "trust/HandOffFiles.h"
#include "trust/Sha256.h"
#include "trust/SignedAnswer.h"
#include "trust/UpdateKeys.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

namespace trust
{
namespace
{

// Upper bound in bytes for reading an answer or its action list.
constexpr std::size_t kMaxAnswer = 16 * 1024 * 1024;
// Name the installer gets in the private folder; for a monolithic package it is also the source
// name under Updates/.
constexpr char kInstallerName[] = "PatchHost.exe";

// What the arguments ask for.
struct Request
{
    std::string mode; // update or repair
    std::string core;
    std::string data;
    // Builds parsed by readBuild, so each is a plain decimal that fits 32 bits.
    std::uint32_t origin = 0;
    std::uint32_t destination = 0;
    // Set only by a sixth argument "monolithic", which excludes program.
    bool monolithic = false;
    // Bare file name only: parse refuses slashes, backslashes, "." and "..".
    std::string program; // a stand-alone update program
    // Passed on as VELORIN_LAUNCHER_LOCK only when installerEnvironment's checks on it pass.
    std::string lock;
    // Names come only from platform::relaunchEnvironment; a repeated name keeps its last value.
    std::map<std::string, std::string> environment;
};

// The verdict line of a refusal, also on standard error for whoever watches.
void sayRefused(int verdict, const std::string& why)
{
    const std::string line = platform::kRefusedPrefix + why + "\n";
    std::fprintf(stderr, "%s: %s\n", platform::kElevatedHelperName, why.c_str());
    platform::writeAll(verdict, line.data(), line.size());
}

// Digits only and at most 10 of them, so stoull cannot overflow; "4294967296" has 10 digits but
// exceeds the 32-bit maximum and is refused, as is an empty string.
bool readBuild(const std::string& text, std::uint32_t& build)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = std::stoull(text);
    if (value > std::numeric_limits<std::uint32_t>::max())
        return false;
    build = static_cast<std::uint32_t>(value);
    return true;
}

// Matches "key=" at the start; "core_path=" gives an empty value, which the absolute-path check
// later refuses.
bool valueOf(const std::string& argument, const std::string& key, std::string& value)
{
    if (argument.compare(0, key.size() + 1, key + "=") != 0)
        return false;
    value = argument.substr(key.size() + 1);
    return true;
}

// Leading --env and --lock options come first; the first argument that is neither ends them. A
// trailing "--env" with no value falls through to the positional part and fails the usage check.
bool parse(const std::vector<std::string>& arguments, Request& request, std::string& why)
{
    std::size_t i = 0;
    const std::vector<std::string>& allowed = platform::relaunchEnvironment();
    for (; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--env" && i + 1 < arguments.size())
        {
            const std::string& entry = arguments[++i];
            const std::size_t equals = entry.find('=');
            const std::string name = entry.substr(0, equals);
            // With no '=', name is the whole entry, and the entry is refused.
            if (equals == std::string::npos ||
                std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            {
                why = "the variable \"" + name + "\" is not one that is passed on";
                return false;
            }
            request.environment[name] = entry.substr(equals + 1);
        }
        else if (arguments[i] == "--lock" && i + 1 < arguments.size())
            request.lock = arguments[++i];
        else
            break;
    }
    const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    std::string origin, destination;
    if (rest.size() < 5 || rest.size() > 6 || (rest[0] != "update" && rest[0] != "repair") ||
        !valueOf(rest[1], "core_path", request.core) || !valueOf(rest[2], "data_path", request.data) ||
        !valueOf(rest[3], "origin_build", origin) || !valueOf(rest[4], "destination_build", destination) ||
        !readBuild(origin, request.origin) || !readBuild(destination, request.destination))
    {
        why = "usage: [--env NAME=VALUE]... [--lock FILE] update|repair core_path=CORE data_path=DATA "
              "origin_build=B destination_build=N [monolithic|program=NAME]";
        return false;
    }
    request.mode = rest[0];
    if (rest.size() == 6)
    {
        if (rest[5] == "monolithic")
            request.monolithic = true;
        else if (!valueOf(rest[5], "program", request.program) || request.program.empty() ||
                 request.program.find('/') != std::string::npos ||
                 request.program.find('\\') != std::string::npos || request.program == "." ||
                 request.program == "..")
        {
            why = "\"" + rest[5] + "\" is neither monolithic nor program=<a file name>";
            return false;
        }
    }
    // Both paths must start with '/' so that they do not depend on the helper's working directory.
    if (request.core.empty() || request.core[0] != '/' || request.data.empty() || request.data[0] != '/')
    {
        why = "the install's and the data folder's paths must be absolute";
        return false;
    }
    if (request.mode == "repair" &&
        (request.origin != request.destination || request.monolithic || !request.program.empty()))
    {
        why = "a repair goes from a build to the same build, from packages";
        return false;
    }
    // A destination equal to the origin, for example 4600 to 4600, is refused here.
    if (request.mode == "update" && request.destination <= request.origin)
    {
        why = "an update leads to a newer build";
        return false;
    }
    return true;
}

// Keeps references to the request and settings, so it must not outlive them; runElevatedHandOff
// keeps both alive for the whole run.
class ElevatedRun
{
public:
    ElevatedRun(const Request& request, const ElevatedSettings& settings)
        : m_request(request), m_settings(settings)
    {
    }

    // Removes the private folder by its name under the base, after the installer has ended or
    // preparation has failed; nothing is removed when no folder was made.
    ~ElevatedRun()
    {
        std::string why;
        if (m_base.isOpen() && !m_privateName.empty())
            m_base.remove(m_privateName, why);
    }

    int run()
    {
        if (!prepare())
            return 126;
        return start();
    }

private:
    bool refuse(const std::string& why)
    {
        sayRefused(m_settings.verdict, why);
        return false;
    }

    // The checks run in order, from trusted keys to the install, its build and the data folder,
    // and the private folder is made last, so it exists only when all earlier checks have passed.
    bool prepare()
    {
        std::string why;
        if (m_settings.keys.empty())
            return refuse("this build trusts no update key, so it runs no installer as root");

        // the install: root's alone, at the build the update starts from
        if (!platform::onlyRootCanChange(m_request.core))
            return refuse(m_request.core + " is not an install that only root can change");
        m_core = platform::Folder::open(m_request.core, false, why);
        std::string version;
        if (!m_core.isOpen() || !m_core.readFile("Core/Version.txt", 4096, version, why))
            return refuse("the install's build cannot be read: " + why);
        if (installedBuild(version) != m_request.origin)
            return refuse("the install is not at build " + std::to_string(m_request.origin));

        m_data = platform::Folder::open(m_request.data, false, why);
        if (!m_data.isOpen())
            return refuse(why);
        if (!makePrivateFolder(why))
            return refuse(why);

        if (m_request.monolithic)
            return preparePackage();
        return prepareFolder();
    }

    // Skips leading white space and the first word, then reads the digits that follow; "1.2
    // 4512\n" gives 4512. A missing build or one over 32 bits gives 0.
    static std::uint32_t installedBuild(const std::string& version)
    {
        // "<version word> <build>", as the launcher reads it
        std::size_t start = version.find_first_not_of(" \t\r\n");
        start = version.find_first_of(" \t\r\n", start);
        start = version.find_first_not_of(" \t\r\n", start);
        if (start == std::string::npos)
            return 0;
        std::uint64_t build = 0;
        for (std::size_t i = start; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i)
        {
            build = build * 10 + static_cast<std::uint64_t>(version[i] - '0');
            if (build > std::numeric_limits<std::uint32_t>::max())
                return 0;
        }
        return static_cast<std::uint32_t>(build);
    }

    bool makePrivateFolder(std::string& why)
    {
        const std::string& base = m_settings.privateBase;
        struct stat info;
        // the base is ours alone: made here when missing, never a link
        if ((mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) || lstat(base.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        {
            why = base + " is not a folder that only this user may enter";
            return false;
        }
        m_base = platform::Folder::open(base, false, why);
        // mkdtemp replaces the XXXXXX with a unique name and makes the folder with mode 0700.
        std::string folder = base + "/velorin-install-XXXXXX";
        if (!m_base.isOpen() || !mkdtemp(folder.data()))
        {
            why = "cannot make a private folder below " + base + ": " + std::strerror(errno);
            return false;
        }
        // The name is set only after mkdtemp succeeds, so the destructor removes only a folder
        // that was made here.
        m_privateName = folder.substr(folder.rfind('/') + 1);
        m_private = m_base.below(m_privateName, false, why);
        return m_private.isOpen();
    }

    // Copies `from` below `source` to `to` below the private folder, hashing
    // on the way; the copy stays only when it is the file `expected` says.
    bool copyChecked(const platform::Folder& source, const std::string& from, const std::string& to,
                     const SignedFile& expected, mode_t mode, std::string& why)
    {
        const int input = source.openFile(from, why);
        if (input < 0)
            return false;
        const std::size_t slash = to.rfind('/');
        // A destination with a folder part needs that folder below the private folder before the
        // file can be written.
        if (slash != std::string::npos && !m_private.below(to.substr(0, slash), true, why).isOpen())
        {
            close(input);
            return false;
        }
        bool matches = false;
        const bool copied = m_private.writeFileWith(
            to, mode,
            [&](int output)
            {
                std::int64_t size = 0;
                std::string digest;
                // a file longer than it should be is not read to its end
                matches = hashStream(input, output, expected.size, size, digest) && size == expected.size &&
                          digest == expected.sha256;
                return matches;
            },
            why);
        close(input);
        // When the write itself failed but the content matched, the reason from writeFileWith is
        // kept.
        if (!copied && !matches)
            why = source.path() + from + " is not the file that is vouched for";
        return copied;
    }

    bool readVouchedAnswer(const platform::Folder& update, Answer& answer)
    {
        // For destination 4600, this reads 4600.answer and, up to 1024 bytes, 4600.answer.sig; the
        // signature is checked before the body is parsed.
        const std::string name = std::to_string(m_request.destination) + ".answer";
        std::string body, signature, why;
        if (!update.readFile(name, kMaxAnswer, body, why) ||
            !update.readFile(name + ".sig", 1024, signature, why))
            return refuse("the update's signed answer cannot be read: " + why);
        if (!signatureMatches(body, signature, m_settings.keys))
            return refuse("the update's answer is not signed by a trusted key");
        if (!readAnswer(body, Reading::Strict, answer, why))
            return refuse("the update's answer does not read strictly: " + why);
        // a kept answer was current when its files came: its expiry is not asked
        if (!answer.forBuild.usable() || answer.forBuild.value != m_request.origin ||
            !answer.update.usable() || answer.update.value != m_request.destination)
            return refuse("the update's answer is not the one for build " + std::to_string(m_request.origin) +
                          " to " + std::to_string(m_request.destination));
        return true;
    }

    // Mod Mode counts as installed only when both the 32-bit and the 64-bit programs are present.
    bool modModeInstalled() const
    {
        struct stat info;
        return m_core.status("Bin32/Velorin2 Mod Mode.exe", info) &&
               m_core.status("Bin64/Velorin2 Mod Mode.exe", info);
    }

    bool prepareFolder()
    {
        std::string why;
        // Origin 4512 and destination 4600 give Updates/4512/4600 below the data folder.
        const std::string updatePath =
            "Updates/" + std::to_string(m_request.origin) + "/" + std::to_string(m_request.destination);
        const platform::Folder update = m_data.below(updatePath, false, why);
        if (!update.isOpen())
            return refuse(why);
        Answer answer;
        if (!readVouchedAnswer(update, answer))
            return false;

        // A stand-alone program must be the answer's named executable and be listed in its files;
        // it is copied from Updates/ to the private folder's top level with mode 0700 and runs
        // with the single argument "launched".
        if (!m_request.program.empty())
        {
            const auto file = answer.files.find(m_request.program);
            if (!answer.executable.usable() || answer.executable.value != m_request.program ||
                file == answer.files.end())
                return refuse("the update's answer does not vouch for the program \"" + m_request.program +
                              "\"");
            if (!copyChecked(m_data, "Updates/" + m_request.program, m_request.program, file->second, 0700,
                             why))
                return refuse(why);
            m_installer = m_request.program;
            m_arguments = {"launched"};
            return true;
        }

        // the files of the answer's own list, each as the answer vouches for it
        std::string list;
        std::vector<std::string> listed;
        const std::string action = std::to_string(m_request.destination) + ".action";
        if (!update.readFile(action, kMaxAnswer, list, why) ||
            !actionEntries(list, modModeInstalled(), listed))
            return refuse("the update's file list cannot be read: " + why);
        HandOffFiles files;
        if (!handOffFiles(answer, m_request.mode == "repair" ? HandOff::Repair : HandOff::Update,
                          modModeInstalled(), true, listed, files, why))
            return refuse("the update cannot be handed over: " + why);
        if (!files.installer)
            return refuse("no installer that the update's answer vouches for belongs to it");
        // Copies land under data/Updates/<origin>/<destination>/Data/ in the private folder, so
        // the installer sees the same layout when given the private folder's data as its
        // data_path.
        const std::string mirror = "data/" + updatePath + "/Data/";
        for (const std::string& entry : files.entries)
        {
            const std::string key = fileKey(entry);
            std::vector<std::string> parts;
            // splitRelative refuses a key that would leave the update's folder, and an empty key
            // is refused as well.
            if (!platform::splitRelative(key, parts) || parts.empty())
                return refuse("\"" + entry + "\" leaves the update's folder");
            if (!copyChecked(m_data, updatePath + "/Data/" + key, mirror + key, answer.files.at(key), 0600,
                             why))
                return refuse(why);
        }
        const SignedFile& installer = answer.files.at(kInstallerPackage);
        // A negative unpacked size means the answer gives none, and the 512 MiB cap applies
        // instead.
        if (!unpackInstaller(mirror + kInstallerPackage,
                             installer.unpacked >= 0 ? installer.unpacked : kInstallerUnpackCap, why))
            return refuse(why);
        m_arguments = {m_request.mode, "core_path=" + m_request.core,
                       "data_path=" + m_private.path() + "data",
                       "origin_build=" + std::to_string(m_request.origin),
                       "destination_build=" + std::to_string(m_request.destination)};
        return true;
    }

    bool preparePackage()
    {
        std::string why, text;
        // Origin 4512 and destination 4600 give Vl2_4512-4600.vlbz2, whose .sig file of up to 64
        // KiB holds the description verified against the trusted keys.
        const std::string name = "Vl2_" + std::to_string(m_request.origin) + "-" +
                                 std::to_string(m_request.destination) + ".vlbz2";
        PackageManifest manifest;
        if (!m_data.readFile("Updates/" + name + ".sig", 64 * 1024, text, why) ||
            !readPackageManifest(text, m_settings.keys, manifest, why))
            return refuse("the package's signed description cannot be used: " + why);
        if (manifest.package != name || manifest.from != m_request.origin ||
            manifest.to != m_request.destination)
            return refuse("the package's signed description is for another package");
        if (!manifest.hasInstaller)
            return refuse("the package's signed description vouches for no installer");
        // The package goes to data/Updates/ in the private folder, matching the data_path the
        // installer is given; the installer is copied with mode 0700 so it can run.
        if (!copyChecked(m_data, "Updates/" + name, "data/Updates/" + name, manifest.file, 0600, why) ||
            !copyChecked(m_data, std::string("Updates/") + kInstallerName, kInstallerName, manifest.installer,
                         0700, why))
            return refuse(why);
        m_installer = kInstallerName;
        m_arguments = {m_request.mode,
                       "core_path=" + m_request.core,
                       "data_path=" + m_private.path() + "data",
                       "origin_build=" + std::to_string(m_request.origin),
                       "destination_build=" + std::to_string(m_request.destination),
                       "monolithic"};
        return true;
    }

    bool unpackInstaller(const std::string& package, std::int64_t limit, std::string& why)
    {
        // The package read here is the copy already checked against its hash in the private
        // folder.
        const int input = m_private.openFile(package, why);
        if (input < 0)
            return false;
        // A separate reason, so that a bzip2 failure replaces the more general reason from
        // writeFileWith.
        std::string unpackWhy;
        const bool unpacked = m_private.writeFileWith(
            kInstallerName, 0700,
            [&](int output)
            {
                return unpackBzip2(
                    input, limit,
                    [output](const char* data, std::size_t size)
                    { return platform::writeAll(output, data, size); },
                    nullptr, unpackWhy);
            },
            why);
        close(input);
        if (!unpacked && !unpackWhy.empty())
            why = "the installer's package cannot be unpacked: " + unpackWhy;
        m_installer = kInstallerName;
        return unpacked;
    }

    std::vector<std::string> installerEnvironment() const
    {
        // Settings come first, then the request's variables override them; the user ID is always
        // set and the lock is dropped unless it passes the check below. The map sorts the names
        // and keeps one value for each name.
        std::map<std::string, std::string> variables;
        for (const std::string& entry : m_settings.environment)
        {
            const std::size_t equals = entry.find('=');
            if (equals != std::string::npos)
                variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : m_request.environment)
            variables[name] = value;
        variables["VELORIN_LAUNCHER_UID"] = std::to_string(m_settings.askingUser);
        variables.erase("VELORIN_LAUNCHER_LOCK");
        struct stat info;
        // the user's own lock, or none: the installer opens it as root
        if (!m_request.lock.empty() && m_request.lock[0] == '/' &&
            lstat(m_request.lock.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == m_settings.askingUser)
            variables["VELORIN_LAUNCHER_LOCK"] = m_request.lock;
        std::vector<std::string> environment;
        for (const auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        return environment;
    }

    int start()
    {
        const std::string program = m_private.path() + m_installer;
        std::vector<std::string> arguments = {program};
        arguments.insert(arguments.end(), m_arguments.begin(), m_arguments.end());
        std::vector<char*> argv;
        // The argument and environment strings must stay alive until execve, since argv and envp
        // point into them.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = installerEnvironment();
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const std::string line = std::string(platform::kStartedLine) + "\n";
        // The started line goes out before the fork, so the launcher has its verdict while the
        // installer runs.
        if (!platform::writeAll(m_settings.verdict, line.data(), line.size()))
            return 126;
        // The launcher stops reading once it has the verdict: the installer
        // writes where the launcher's errors go, and the terminal's hang-up
        // (the launcher has ended) stops neither it nor the clean-up here.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        if (m_settings.verdict != STDOUT_FILENO && m_settings.verdict != STDERR_FILENO)
            close(m_settings.verdict);
        // Ignoring the hang-up keeps this process waiting for the installer and cleaning up; the
        // child restores the default after setsid gives it a session of its own.
        signal(SIGHUP, SIG_IGN);
        const pid_t child = fork();
        if (child < 0)
            return 126;
        if (child == 0)
        {
            setsid();
            signal(SIGHUP, SIG_DFL);
            if (chdir(m_private.path().c_str()) != 0)
                _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            std::fprintf(stderr, "%s: cannot run %s: %s\n", platform::kElevatedHelperName, program.c_str(),
                         std::strerror(errno));
            // 127 marks a failed exec, apart from the 126 used for refusals and for the failed
            // chdir.
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        // An installer killed by signal 9 yields 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const Request& m_request;
    const ElevatedSettings& m_settings;
    platform::Folder m_core;
    platform::Folder m_data;
    platform::Folder m_base;
    platform::Folder m_private;
    std::string m_privateName;
    std::string m_installer;
    std::vector<std::string> m_arguments;
};

} // namespace

// Bad arguments are refused with 126 before any folder is opened.
int runElevatedHandOff(const std::vector<std::string>& arguments, const ElevatedSettings& settings)
{
    Request request;
    std::string why;
    if (!parse(arguments, request, why))
    {
        sayRefused(settings.verdict, why);
        return 126;
    }
    ElevatedRun run(request, settings);
    return run.run();
}

} // namespace trust
