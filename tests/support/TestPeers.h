#pragma once

// Real peers on loopback for the networking tests and benchmarks: a test CA
// with server certificates, `openssl s_server`, nginx and a small Python TCP
// peer, each started on a free port and stopped when its object goes away.
// Header-only so that any test or benchmark executable can use it.

#include "net/transport/TLS_Encryption.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef VELORIN_TEST_SUPPORT_DIR
#define VELORIN_TEST_SUPPORT_DIR "tests/support"
#endif

namespace testsupport
{

// The argument vector for execvp, built before fork: a child of a threaded
// process must not allocate.
inline std::vector<char*> execArguments(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Runs a program to completion; its output goes to `log` when given. Its exit
// status, or -1.
inline int runProgram(const std::vector<std::string>& argv, const std::string& log = "")
{
    std::vector<char*> args = execArguments(argv);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        int fd = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0)
        {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lower-case hex SHA-256 of bytes, to compare large bodies by digest.
inline std::string sha256Hex(const void* data, std::size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i)
    {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

inline std::string sha256Hex(const std::string& data)
{
    return sha256Hex(data.data(), data.size());
}

// A loopback port nobody listens on right now. Servers that take a port this
// way are retried on a new one when they fail to bind.
inline int freeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// A socket connected to a loopback port, or -1.
inline int connectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(fd);
        fd = -1;
    }
    return fd;
}

inline bool canConnect(int port)
{
    const int fd = connectLoopback(port);
    if (fd >= 0)
        close(fd);
    return fd >= 0;
}

// Sends `bytes` to a loopback port and reads what comes back until the peer
// closes (or is silent for 10 s); "" when nothing could be sent.
inline std::string exchange(int port, const std::string& bytes)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return "";
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()))
    {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return answer;
}

// A child process owned by this object: SIGTERM, then SIGKILL, at the end.
class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // stdout goes to a pipe when `pipeStdout`, else to `log`; stderr to `log`.
    void start(const std::vector<std::string>& argv, const std::string& log, bool pipeStdout = false)
    {
        int fds[2] = {-1, -1};
        if (pipeStdout && pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> args = execArguments(argv);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0)
        {
            setpgid(0, 0);
            // A peer never outlives the test that started it, even one that
            // was killed: it goes with the test's thread that started it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(pipeStdout ? fds[1] : fd, 1);
            dup2(fd, 2);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            // nor does it keep what the test inherited open (a lock held
            // around the run, say)
            closefrom(3);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pipeStdout)
        {
            close(fds[1]);
            m_stdout = fds[0];
        }
    }

    // One line of the child's stdout (without the line end); empty at its end.
    std::string readLine()
    {
        std::string line;
        char c = 0;
        while (m_stdout >= 0 && read(m_stdout, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Starts a peer that prints the port it listens on as its first line (as
    // tests/support/loopback.py does) and returns that port; throws with the
    // peer's log when it gives none.
    int startAnnounced(const std::vector<std::string>& argv, const std::string& log)
    {
        start(argv, log, true);
        const int port = std::atoi(readLine().c_str());
        if (port <= 0)
        {
            const std::string& program = argv.size() > 1 ? argv[1] : argv[0];
            throw std::runtime_error(program.substr(program.rfind('/') + 1) +
                                     " did not start: " + readFile(log));
        }
        return port;
    }

    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = 0;
            return false;
        }
        return true;
    }

    // Waits for the child to end by itself; its exit status or -1.
    int wait()
    {
        if (m_pid <= 0)
            return -1;
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int status = 0;
            const bool ended =
                waitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, std::chrono::seconds(2));
            if (!ended)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = 0;
        }
        if (m_stdout >= 0)
        {
            close(m_stdout);
            m_stdout = -1;
        }
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
    int m_stdout = -1;
};

// Waits until `port` accepts a connection (true) or the child ends; bounded (10 s).
inline bool waitForPort(ChildProcess& child, int port)
{
    bool open = false;
    waitUntil([&] { return (open = canConnect(port)) || !child.running(); }, std::chrono::seconds(10));
    return open;
}

// A test CA and the server certificates made from it, in a temp dir:
//  - "server": localhost, 127.0.0.1, signed by the test CA (trusted when the CA
//    file is the extra trust file, see ScopedTrustFile);
//  - "other": only "other.invalid", signed by the test CA;
//  - "untrusted": localhost, 127.0.0.1, signed by a second CA nobody trusts.
class TestCertificates
{
public:
    // Made once per process; certificates stay valid for the whole run.
    static const TestCertificates& instance()
    {
        static const TestCertificates certificates;
        return certificates;
    }

    std::string caFile() const { return m_dir.file("ca.pem"); }
    std::string untrustedCaFile() const { return m_dir.file("untrusted-ca.pem"); }
    std::string certFile(const std::string& name) const { return m_dir.file(name + ".pem"); }
    std::string keyFile(const std::string& name) const { return m_dir.file(name + ".key"); }

private:
    TestCertificates()
    {
        makeCa("ca", "Velorin Test CA");
        makeCa("untrusted-ca", "Velorin Untrusted Test CA");
        makeServer("server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1");
        makeServer("other", "ca", "other.invalid", "DNS:other.invalid");
        makeServer("untrusted", "untrusted-ca", "localhost", "DNS:localhost,IP:127.0.0.1");
    }

    void openssl(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "openssl");
        if (runProgram(args, m_dir.file("openssl.log")) != 0)
            throw std::runtime_error("openssl failed: " + readFile(m_dir.file("openssl.log")));
    }

    void makeCa(const std::string& name, const std::string& subject) const
    {
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", m_dir.file(name + ".key"), "-out", m_dir.file(name + ".pem"), "-days", "3",
                 "-subj", "/CN=" + subject, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
    }

    void makeServer(const std::string& name, const std::string& ca, const std::string& cn,
                    const std::string& san) const
    {
        writeFile(m_dir.file(name + ".ext"), "basicConstraints=CA:FALSE\n"
                                             "keyUsage=critical,digitalSignature\n"
                                             "extendedKeyUsage=serverAuth\n"
                                             "subjectAltName=" +
                                                 san + "\n");
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 m_dir.file(name + ".key"), "-out", m_dir.file(name + ".csr"), "-subj", "/CN=" + cn});
        openssl({"x509", "-req", "-in", m_dir.file(name + ".csr"), "-CA", m_dir.file(ca + ".pem"), "-CAkey",
                 m_dir.file(ca + ".key"), "-CAcreateserial", "-out", m_dir.file(name + ".pem"), "-days", "3",
                 "-extfile", m_dir.file(name + ".ext")});
    }

    TempDir m_dir;
};

// `openssl s_server -www` on loopback with one of the test certificates.
class OpenSslServer
{
public:
    explicit OpenSslServer(const std::string& certificate = "server")
    {
        const auto& certs = TestCertificates::instance();
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            m_port = freeLoopbackPort();
            m_process.start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port), "-cert",
                             certs.certFile(certificate), "-key", certs.keyFile(certificate), "-www",
                             "-quiet"},
                            m_dir.file("s_server.log"));
            if (waitForPort(m_process, m_port))
                return;
            m_process.stop();
        }
        throw std::runtime_error("openssl s_server did not start: " + readFile(m_dir.file("s_server.log")));
    }

    int port() const { return m_port; }

private:
    TempDir m_dir;
    ChildProcess m_process;
    int m_port = 0;
};

// nginx on loopback with a TLS port (the "server" certificate) and a plain
// port, serving files from `root()`. `serverExtra` is added to both server
// blocks (locations and the like), `httpExtra` to the http block.
class NginxServer
{
public:
    struct Options
    {
        std::string certificate = "server";
        std::string serverExtra;
        std::string httpExtra;
    };

    NginxServer() : NginxServer(Options()) {}
    explicit NginxServer(const Options& options)
    {
        const auto& certs = TestCertificates::instance();
        for (const char* sub : {"www", "tmp", "logs"})
            mkdir(m_dir.file(sub).c_str(), 0755);
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            m_tlsPort = freeLoopbackPort();
            m_plainPort = freeLoopbackPort();
            if (m_plainPort == m_tlsPort)
                continue;
            writeFile(m_dir.file("nginx.conf"), config(options, certs));
            m_process.start({"nginx", "-p", m_dir.path() + "/", "-c", m_dir.file("nginx.conf"), "-e",
                             m_dir.file("logs/error.log")},
                            m_dir.file("logs/stderr.log"));
            if (waitForPort(m_process, m_tlsPort) && waitForPort(m_process, m_plainPort))
                return;
            m_process.stop();
        }
        throw std::runtime_error("nginx did not start: " + readFile(m_dir.file("logs/error.log")));
    }

    int tlsPort() const { return m_tlsPort; }
    int plainPort() const { return m_plainPort; }
    // Files placed here are served at "/" + their name.
    std::string root() const { return m_dir.file("www"); }
    std::string errorLog() const { return readFile(m_dir.file("logs/error.log")); }

private:
    std::string config(const Options& options, const TestCertificates& certs) const
    {
        const std::string tmp = m_dir.file("tmp");
        std::ostringstream c;
        c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << m_dir.file("logs/nginx.pid") << ";\n"
          << "error_log " << m_dir.file("logs/error.log") << " warn;\n"
          << "events { worker_connections 256; }\n"
          << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
          << "  sendfile on;\n  keepalive_timeout 60s;\n"
          << "  client_body_temp_path " << tmp << "/body;\n  proxy_temp_path " << tmp << "/proxy;\n"
          << "  fastcgi_temp_path " << tmp << "/fastcgi;\n  uwsgi_temp_path " << tmp << "/uwsgi;\n"
          << "  scgi_temp_path " << tmp << "/scgi;\n"
          << options.httpExtra << "\n"
          << "  server {\n    listen 127.0.0.1:" << m_tlsPort << " ssl;\n"
          << "    ssl_certificate " << certs.certFile(options.certificate) << ";\n"
          << "    ssl_certificate_key " << certs.keyFile(options.certificate) << ";\n"
          << "    root " << root() << ";\n"
          << options.serverExtra << "\n  }\n"
          << "  server {\n    listen 127.0.0.1:" << m_plainPort << ";\n"
          << "    root " << root() << ";\n"
          << options.serverExtra << "\n  }\n}\n";
        return c.str();
    }

    TempDir m_dir;
    ChildProcess m_process;
    int m_tlsPort = 0;
    int m_plainPort = 0;
};

// tcp_peer.py (see there for the modes); it binds its own port.
class PythonPeer
{
public:
    PythonPeer(const std::string& mode, const std::string& arg = "",
               const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv{"python3", std::string(VELORIN_TEST_SUPPORT_DIR) + "/tcp_peer.py",
                                      mode};
        if (!arg.empty())
            argv.push_back(arg);
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_port = m_process.startAnnounced(argv, m_dir.file("peer.log"));
    }

    // The arguments that make the peer (or raw_http_peer.py) speak TLS with
    // one of the test certificates.
    static std::vector<std::string> tls(const std::string& certificate = "server")
    {
        const auto& certs = TestCertificates::instance();
        return {"--tls", certs.certFile(certificate), certs.keyFile(certificate)};
    }

    int port() const { return m_port; }
    int wait() { return m_process.wait(); }
    std::string log() const { return readFile(m_dir.file("peer.log")); }

private:
    TempDir m_dir;
    ChildProcess m_process;
    int m_port = 0;
};

// tinyproxy, an HTTP proxy, on a loopback port, logging every request it
// gets. The names in `hosts` resolve for the proxy alone: it runs in a mount
// namespace of its own (unshare) over a hosts file of the test's, so that a
// client can reach loopback services through it by names that are not
// loopback names (Qt sends requests for loopback names direct).
class TinyProxy
{
public:
    struct Options
    {
        // the ports CONNECT may reach (ConnectPort); empty allows every port
        std::vector<int> connectPorts;
        // "user password" that clients must give (BasicAuth); empty for none
        std::string basicAuth;
        // name and address pairs of the proxy's own /etc/hosts, besides localhost
        std::vector<std::pair<std::string, std::string>> hosts;
    };

    TinyProxy() : TinyProxy(Options()) {}
    explicit TinyProxy(const Options& options)
    {
        std::vector<std::string> argv;
        if (!options.hosts.empty())
        {
            std::string hosts = "127.0.0.1 localhost\n";
            for (const auto& entry : options.hosts)
                hosts += entry.second + " " + entry.first + "\n";
            writeFile(m_dir.file("hosts"), hosts);
            argv = {"unshare"};
            // root may make a mount namespace; another user becomes root in a user namespace first
            if (geteuid() != 0)
                argv.push_back("--map-root-user");
            argv.insert(argv.end(), {"--mount", "--propagation", "private", "sh", "-c",
                                     "mount --bind \"$0\" /etc/hosts && exec \"$@\"", m_dir.file("hosts")});
        }
        argv.insert(argv.end(), {"tinyproxy", "-d", "-c", m_dir.file("tinyproxy.conf")});
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            m_port = freeLoopbackPort();
            std::ostringstream c;
            c << "Port " << m_port << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
              << "LogFile \"" << m_dir.file("tinyproxy.log") << "\"\nLogLevel Info\n"
              << "MaxClients 64\nTimeout 120\n";
            for (const int port : options.connectPorts)
                c << "ConnectPort " << port << "\n";
            if (!options.basicAuth.empty())
                c << "BasicAuth " << options.basicAuth << "\n";
            writeFile(m_dir.file("tinyproxy.conf"), c.str());
            m_process.start(argv, m_dir.file("stderr.log"));
            if (waitForPort(m_process, m_port))
                return;
            m_process.stop();
        }
        throw std::runtime_error("tinyproxy did not start: " + readFile(m_dir.file("stderr.log")) +
                                 readFile(m_dir.file("tinyproxy.log")));
    }

    int port() const { return m_port; }
    // The proxy URL that https_proxy takes, with `credentials` ("user:password",
    // percent-encoded) when given.
    std::string url(const std::string& credentials = "") const
    {
        return "http://" + (credentials.empty() ? std::string() : credentials + "@") +
               "127.0.0.1:" + std::to_string(m_port);
    }
    std::string log() const { return readFile(m_dir.file("tinyproxy.log")); }
    // The targets of the CONNECT requests it got so far, "host:port" each, in
    // order, whether it opened the tunnel or not.
    std::vector<std::string> connects() const
    {
        std::vector<std::string> targets;
        std::istringstream lines(log());
        const std::string mark = "): CONNECT ";
        for (std::string line; std::getline(lines, line);)
        {
            const auto found = line.find(mark);
            if (found != std::string::npos && line.find("Request (") != std::string::npos)
            {
                const std::string rest = line.substr(found + mark.size());
                targets.push_back(rest.substr(0, rest.find(' ')));
            }
        }
        return targets;
    }

private:
    TempDir m_dir;
    ChildProcess m_process;
    int m_port = 0;
};

// The stand-in services (tools/services/velorin_services.py) with their
// demo data, on loopback ports of their own, until the object goes away.
class StandInServices
{
public:
    explicit StandInServices(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> argv{
            "python3", std::string(VELORIN_TEST_SUPPORT_DIR) + "/../../tools/services/velorin_services.py",
            "--state", m_dir.file("state")};
        argv.insert(argv.end(), options.begin(), options.end());
        m_process.start(argv, m_dir.file("services.log"), true);
        // "export NAME=value" lines, then "# ready"
        for (std::string line = m_process.readLine(); line != "# ready"; line = m_process.readLine())
        {
            if (line.empty())
                throw std::runtime_error("the stand-in services did not start: " +
                                         readFile(m_dir.file("services.log")));
            const auto equals = line.find('=');
            if (line.rfind("export ", 0) == 0 && equals != std::string::npos)
                m_environment.emplace_back(line.substr(7, equals - 7), unquoted(line.substr(equals + 1)));
        }
    }

    // The value of one printed variable, such as VELORIN_ACCOUNT_URL; empty when not printed.
    std::string variable(const std::string& name) const
    {
        for (const auto& entry : m_environment)
            if (entry.first == name)
                return entry.second;
        return std::string();
    }
    // One JSON object per request the services got.
    std::string requestLog() const { return readFile(m_dir.file("state") + "/requests.log"); }

private:
    // the program quotes values for the shell only when they need it
    static std::string unquoted(const std::string& value)
    {
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            return value.substr(1, value.size() - 2);
        return value;
    }

    TempDir m_dir;
    ChildProcess m_process;
    std::vector<std::pair<std::string, std::string>> m_environment;
};

// Makes `path` the transport's extra trust file for the life of the object;
// the previous setting comes back at the end.
class ScopedTrustFile
{
public:
    explicit ScopedTrustFile(const std::string& path) : m_previous(nVorn::TLS_Encryption::ExtraTrustFile())
    {
        nVorn::TLS_Encryption::SetExtraTrustFile(path);
    }
    ~ScopedTrustFile() { nVorn::TLS_Encryption::SetExtraTrustFile(m_previous); }
    ScopedTrustFile(const ScopedTrustFile&) = delete;
    ScopedTrustFile& operator=(const ScopedTrustFile&) = delete;

private:
    std::string m_previous;
};

} // namespace testsupport
