// The account login's exchange (a chunked JSON POST, then a GET on the same
// connection) and a large download, through NetClient and with curl, against
// one loopback nginx over TLS. Rounds of the two clients are interleaved.
//
// What each time covers:
//  - NetClient, login: Connect of a handle to the first byte of the second
//    response body read in its callback: the worker's TCP connect and TLS
//    handshake, both requests, both bodies. The release (and the close of the
//    connection, which the worker does after the callback) is not timed.
//  - curl, login: the whole curl process, from fork to exit: its start-up,
//    TCP connect, TLS handshake, both requests on one connection, and its exit;
//    and curl's own time_total of the two transfers, which leaves out its
//    start-up and exit and so compares with the net client's span.
//  - download: the same spans, for one GET of the large file.
#include "net/http/HTTP.h"
#include "tests/support/TestPeers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <openssl/x509.h>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

using namespace nVorn;
using Clock = std::chrono::steady_clock;

namespace
{

const char* kJson = "{\"password\":\"correct horse\",\"username\":\"pilot@example.invalid\"}";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Counts what it is given and keeps nothing.
class CountingBuffer : public std::streambuf
{
public:
    std::uint64_t count = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        count += static_cast<std::uint64_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            ++count;
        return c;
    }
};

class Done
{
public:
    void Set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

std::uint64_t readBody(HTTPSClientResponse& response)
{
    CountingBuffer buffer;
    std::ostream sink(&buffer);
    while (response.Ok())
        response.Read(sink);
    return response.Error() ? 0 : buffer.count;
}

// Seconds for the login exchange through the net client; negative on failure.
double loginThroughNetClient(HTTPSNetClient& net, const Address& endpoint)
{
    Done done;
    bool ok = false;
    const auto start = Clock::now();
    const int handle = net.Connect(endpoint);
    net.Submit(
        handle,
        [](HTTPSClientRequest& request)
        {
            request.GetRequest().SetMethod(HTTPRequest::POST);
            request.GetRequest().SetTarget("/sessions");
            request.GetRequest().SetHeader("content-type", "application/json");
            std::istringstream body(kJson);
            while (request.Ok() && request.Write(body) > 0)
            {
            }
        },
        [&](const std::error_code& error, HTTPSClientResponse& response)
        {
            if (error || readBody(response) == 0 || response.GetResponse().GetStatus() != 200)
            {
                done.Set();
                return;
            }
            net.Submit(
                handle,
                [](HTTPSClientRequest& request) { request.GetRequest().SetTarget("/sessions/s1/user"); },
                [&](const std::error_code& userError, HTTPSClientResponse& user)
                {
                    ok = !userError && readBody(user) > 0 && user.GetResponse().GetStatus() == 200;
                    done.Set();
                });
        });
    const bool finished = done.Wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    net.Release(handle);
    return finished && ok ? seconds : -1;
}

double downloadThroughNetClient(HTTPSNetClient& net, const Address& endpoint, std::uint64_t size)
{
    Done done;
    std::uint64_t got = 0;
    const auto start = Clock::now();
    const int handle = net.Connect(endpoint);
    net.Submit(
        handle, [](HTTPSClientRequest& request) { request.GetRequest().SetTarget("/big.bin"); },
        [&](const std::error_code& error, HTTPSClientResponse& response)
        {
            got = error ? 0 : readBody(response);
            done.Set();
        });
    const bool finished = done.Wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    net.Release(handle);
    return finished && got == size ? seconds : -1;
}

struct CurlTimes
{
    double wall = -1;      // process start to exit
    double transfers = -1; // curl's own time_total of its transfers, summed
};

// One curl run whose "-w" lines are "<code> <connects> <time_total>"; the
// times stay negative when it failed or the codes and connects differ.
CurlTimes curlLoginRun(const std::vector<std::string>& argv, const std::string& log,
                       const std::string& expected)
{
    std::remove(log.c_str());
    const auto start = Clock::now();
    const int status = testsupport::runProgram(argv, log);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::istringstream in(testsupport::readFile(log));
    std::string codes, line;
    double transfers = 0;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string code, connects;
        double total = 0;
        fields >> code >> connects >> total;
        codes += code + " " + connects + "\n";
        transfers += total;
    }
    CurlTimes times;
    if (status == 0 && codes == expected)
    {
        times.wall = seconds;
        times.transfers = transfers;
    }
    return times;
}

// Seconds of one curl run; negative when it failed or its output differs.
double curlRun(const std::vector<std::string>& argv, const std::string& log, const std::string& expected)
{
    std::remove(log.c_str());
    const auto start = Clock::now();
    const int status = testsupport::runProgram(argv, log);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 && testsupport::readFile(log) == expected ? seconds : -1;
}

// Connections of the two clients: their GETs must be the second request of
// the connection the POST opened.
void reportReuse(const std::string& accessLog)
{
    std::istringstream in(testsupport::readFile(accessLog));
    std::string line;
    int ours = 0, oursReused = 0, curl = 0, curlReused = 0;
    while (std::getline(in, line))
    {
        if (line.find("/sessions/s1/user") == std::string::npos)
            continue;
        const bool second = line.compare(line.find('|') + 1, 2, "2|") == 0;
        if (line.find("ZTK nVorn") != std::string::npos)
        {
            ++ours;
            oursReused += second;
        }
        else
        {
            ++curl;
            curlReused += second;
        }
    }
    std::printf("connection reuse by nginx's log: NetClient %d of %d GETs, curl %d of %d GETs were the "
                "second request of their connection\n",
                oursReused, ours, curlReused, curl);
}

} // namespace

int main(int argc, char** argv)
{
    const int loginRounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const int downloadRounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::uint64_t size = static_cast<std::uint64_t>(argc > 3 ? std::stoull(argv[3]) : 256) << 20;

    const auto& certs = testsupport::TestCertificates::instance();
    testsupport::ScopedTrustFile trust(certs.caFile());
    testsupport::TempDir work;
    testsupport::NginxServer::Options options;
    options.httpExtra =
        "  log_format reuse '$connection|$connection_requests|$request_uri|$http_user_agent';\n";
    options.serverExtra =
        "    access_log " + work.file("access.log") +
        " reuse;\n"
        "    location = /sessions { default_type application/vnd.ztk.velorin2.session.v1+json; "
        "return 200 '{\"publicId\":\"p1\",\"privateId\":\"s1\"}'; }\n"
        "    location = /sessions/s1/user { default_type application/vnd.ztk.velorin2.user.v1+json; "
        "return 200 '{\"id\":\"u1\",\"firstName\":\"A\",\"lastName\":\"B\",\"nickname\":\"c\","
        "\"tester\":false}'; }\n";
    testsupport::NginxServer nginx(options);
    testsupport::writeRandomFile(nginx.root() + "/big.bin", static_cast<std::size_t>(size));
    testsupport::writeFile(work.file("login.json"), kJson);

    const std::string base = "https://localhost:" + std::to_string(nginx.tlsPort());
    const Address endpoint = MakeAddress(UniformResourceLocator(base + "/"));
    const std::string curlLog = work.file("curl.out");
    // The options every transfer of the curl runs carries ("--next" resets them).
    const std::vector<std::string> transfer{
        "-s", "--http1.1", "--cacert", certs.caFile(),
        "-o", "/dev/null", "-w",       "%{http_code} %{num_connects} %{time_total}\\n"};
    std::vector<std::string> curlLogin{"curl"};
    curlLogin.insert(curlLogin.end(), transfer.begin(), transfer.end());
    curlLogin.insert(curlLogin.end(),
                     {"-H", "Content-Type: application/json", "-H", "Transfer-Encoding: chunked",
                      "--data-binary", "@" + work.file("login.json"), base + "/sessions", "--next"});
    curlLogin.insert(curlLogin.end(), transfer.begin(), transfer.end());
    curlLogin.push_back(base + "/sessions/s1/user");
    const std::vector<std::string> curlDownload{
        "curl", "-s",        "--http1.1", "--cacert",         certs.caFile(),
        "-o",   "/dev/null", "-w",        "%{size_download}", base + "/big.bin"};

    // The net client trusts the system store and the test CA; curl given the
    // same roots in one file reads them all at every start.
    testsupport::writeFile(work.file("bundle.pem"), testsupport::readFile(X509_get_default_cert_file()) +
                                                        testsupport::readFile(certs.caFile()));
    std::vector<std::string> curlLoginBundle = curlLogin;
    for (auto& arg : curlLoginBundle)
        if (arg == certs.caFile())
            arg = work.file("bundle.pem");

    HTTPSNetClient net;
    // one unmeasured round each: the worker thread, the TLS context (the
    // process's first connect reads the trust store) and page cache warm up
    const double cold = loginThroughNetClient(net, endpoint);
    curlLoginRun(curlLogin, curlLog, "200 1\n200 0\n");

    std::vector<double> ours, theirs, theirsInProcess, theirsBundle;
    for (int round = 0; round < loginRounds; ++round)
    {
        // the order rotates so that no side always runs after the same one
        for (int step = 0; step < 3; ++step)
        {
            const int side = (step + round) % 3;
            if (side == 0)
            {
                // the worker closes the last round's connection after its release; let it finish
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const double s = loginThroughNetClient(net, endpoint);
                if (s < 0)
                {
                    std::fprintf(stderr, "NetClient login exchange failed in round %d\n", round + 1);
                    return 1;
                }
                ours.push_back(s);
            }
            else
            {
                // "200 1" then "200 0": the GET made no connection of its own
                const CurlTimes times =
                    curlLoginRun(side == 1 ? curlLogin : curlLoginBundle, curlLog, "200 1\n200 0\n");
                if (times.wall < 0)
                {
                    std::fprintf(stderr, "curl login exchange failed or did not reuse its connection: %s\n",
                                 testsupport::readFile(curlLog).c_str());
                    return 1;
                }
                (side == 1 ? theirs : theirsBundle).push_back(times.wall);
                if (side == 1)
                    theirsInProcess.push_back(times.transfers);
            }
        }
    }
    const double loginOurs = median(ours), loginCurl = median(theirs), loginBundle = median(theirsBundle);
    const double loginCurlInProcess = median(theirsInProcess);
    std::printf("login exchange (chunked JSON POST + GET on one TLS connection), median of %d:\n"
                "  NetClient                     %6.2f ms (connect, TLS handshake, both requests; trust "
                "store already read)\n"
                "  NetClient, first in process   %6.2f ms (one run: also reads the system trust store and "
                "the test CA)\n"
                "  curl --cacert test CA         %6.2f ms (its own time_total of both transfers: connect, "
                "handshake, requests)\n"
                "  curl --cacert test CA         %6.2f ms (process start to exit)\n"
                "  curl --cacert bundle          %6.2f ms (process start to exit, system roots + test CA "
                "like NetClient)\n"
                "  ratio NetClient/curl in-process %.2f; NetClient/curl process %.2f; first NetClient/curl "
                "bundle %.2f\n",
                loginRounds, loginOurs * 1e3, cold * 1e3, loginCurlInProcess * 1e3, loginCurl * 1e3,
                loginBundle * 1e3, loginCurlInProcess > 0 ? loginOurs / loginCurlInProcess : 0,
                loginCurl > 0 ? loginOurs / loginCurl : 0, loginBundle > 0 ? cold / loginBundle : 0);
    std::fflush(stdout);
    reportReuse(work.file("access.log"));

    ours.clear();
    theirs.clear();
    const std::string expectedSize = std::to_string(size);
    for (int round = 0; round < downloadRounds; ++round)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double a = downloadThroughNetClient(net, endpoint, size);
        const double b = curlRun(curlDownload, curlLog, expectedSize);
        if (a < 0 || b < 0)
        {
            std::fprintf(stderr, "download failed (NetClient %.2f s, curl %.2f s)\n", a, b);
            return 1;
        }
        std::printf("  round %d: NetClient %.0f MB/s, curl %.0f MB/s\n", round + 1, size / 1e6 / a,
                    size / 1e6 / b);
        std::fflush(stdout);
        ours.push_back(a);
        theirs.push_back(b);
    }
    const double downOurs = size / 1e6 / median(ours), downCurl = size / 1e6 / median(theirs);
    std::printf("download of %llu MiB over TLS, median of %d: NetClient %.0f MB/s, curl %.0f MB/s, "
                "ratio NetClient/curl %.2f (time ratio %.2f)\n",
                static_cast<unsigned long long>(size >> 20), downloadRounds, downOurs, downCurl,
                downCurl > 0 ? downOurs / downCurl : 0, downOurs > 0 ? downCurl / downOurs : 0);
    return 0;
}
