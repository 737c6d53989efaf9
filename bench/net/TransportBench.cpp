// Loopback TLS download through TCPClient/Socket against curl from the same
// nginx, and the CPU an idle open connection costs.
#include "net/transport/Compression.h"
#include "net/transport/Packet.h"
#include "net/transport/TCPClient.h"
#include "net/transport/TLS_Encryption.h"
#include "tests/support/TestPeers.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <sys/resource.h>

using namespace nVorn;
using TlsClient = TCPClient<Packet, TLS_Encryption, NoCompression>;
using Clock = std::chrono::steady_clock;

namespace
{

// Adds user and system CPU time of every thread in the process, in seconds; only the difference
// between two calls is used.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds curl needs for the file, -1 on failure.
double curlSeconds(const std::string& url, const std::string& caFile)
{
    // The wall time includes curl's process start-up, its TCP connect and its TLS handshake, while
    // the TCPClient rounds reuse one connection opened before them.
    const auto start = Clock::now();
    const int status = testsupport::runProgram({"curl", "-sf", "-o", "/dev/null", "--cacert", caFile, url});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

// Reads one response of `path` on the open connection; the body size, 0 on failure.
std::size_t download(TlsClient& client, int id, const std::string& path, std::vector<char>& buffer)
{
    // The socket taken here goes back through ReleaseSocket on every path past the null check.
    TlsClient::SocketType* socket = client.GetSocket(id);
    if (!socket)
        return 0;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    socket->Send(request.data(), request.size());
    std::ostringstream head;
    socket->ReceiveUntil(head, "\r\n\r\n", 10000, 16384);
    const std::string text = head.str();
    const auto at = text.find("Content-Length: ");
    std::size_t total = 0;
    // Only a 200 response with a Content-Length has its body read; otherwise 0 comes back and main
    // reports a short download.
    if (text.rfind("HTTP/1.1 200", 0) == 0 && at != std::string::npos)
    {
        // "Content-Length: " is 16 characters, so the number starts there; stoull stops at the CR,
        // so "Content-Length: 268435456\r\n" gives 268435456.
        const std::size_t length = std::stoull(text.substr(at + 16));
        // Each Receive asks for at most the buffer's size and never past the body's end; with a 1
        // MiB buffer a 256 MiB body takes at least 256 calls, and a 0 return ends the loop early.
        while (total < length)
        {
            const std::size_t got =
                socket->Receive(buffer.data(), std::min(buffer.size(), length - total), 10000);
            if (got == 0)
                break;
            total += got;
        }
    }
    client.ReleaseSocket(socket);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    // Mebibytes from the first argument, default 256, turned into bytes: 256 << 20 is 268435456.
    const std::size_t size = (argc > 1 ? std::stoull(argv[1]) : 256) << 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto& certs = testsupport::TestCertificates::instance();
    testsupport::ScopedTrustFile trust(certs.caFile());
    testsupport::NginxServer nginx;
    testsupport::writeRandomFile(nginx.root() + "/big.bin", size);
    const std::string url = "https://localhost:" + std::to_string(nginx.tlsPort()) + "/big.bin";

    TlsClient client;
    const int id =
        client.Connect(Address("localhost", static_cast<std::uint16_t>(nginx.tlsPort()), 1), 1, 10);
    // Every round sends its request over this one connection, named by its positive id.
    if (id <= 0)
    {
        std::fprintf(stderr, "connect failed: %s\n", client.GetLastError().c_str());
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    // The highest rate of each side over the rounds is kept, not a mean.
    double best = 0, bestCurl = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = Clock::now();
        const std::size_t got = download(client, id, "/big.bin", buffer);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (got != size)
        {
            std::fprintf(stderr, "download ended after %zu of %zu bytes\n", got, size);
            return 1;
        }
        const double curl = curlSeconds(url, certs.caFile());
        // Rates are in MB/s of 1e6 bytes: 268435456 bytes in 0.5 s is 536.9 MB/s; a failed curl
        // counts as 0, and the ratio prints 0 when every curl failed.
        const double ours = size / 1e6 / seconds;
        const double theirs = curl > 0 ? size / 1e6 / curl : 0;
        std::printf("round %d: TCPClient %.0f MB/s, curl %.0f MB/s\n", round + 1, ours, theirs);
        best = std::max(best, ours);
        bestCurl = std::max(bestCurl, theirs);
    }
    std::printf("best of %d, %zu MiB over TLS on loopback: TCPClient %.0f MB/s, curl %.0f MB/s, ratio %.2f\n",
                rounds, size >> 20, best, bestCurl, bestCurl > 0 ? best / bestCurl : 0);

    // The connection stays open and idle: its threads should sleep, not spin.
    const double idleSeconds = 3;
    // Main only sleeps, so CPU used meanwhile comes from the client's own threads; 0.006 s over a
    // measured 3.0 s prints 2.00 ms per second.
    const double cpuBefore = cpuSeconds();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("idle open connection: %.2f ms CPU per second (%.3f s CPU over %.1f s)\n", cpu * 1000 / wall,
                cpu, wall);
    // The disconnect comes after the idle window, so that window covers an open connection.
    client.Disconnect(id);
    return 0;
}
