#pragma once

// What the client and net client tests share: an nginx on loopback whose
// access log names nginx's own connection and request counters, request and
// response callbacks that record what they saw, and a bounded latch.

#include "net/http/HTTP.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace httptest
{

using testsupport::sha256Hex;

inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8)
    {
        const std::uint64_t value = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(value >> (8 * k));
    }
    return bytes;
}

// A raw peer script with answers by target ("/x" or "GET /x") and a fallback.
inline std::string Routes(const std::vector<std::pair<std::string, std::string>>& routes,
                          const std::string& fallback = rawhttp::Answer(
                              {rawhttp::Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}))
{
    std::string out = "{\"routes\": {";
    for (std::size_t i = 0; i < routes.size(); ++i)
        out += (i ? ", " : "") + rawhttp::Quote(routes[i].first) + ": " + routes[i].second;
    return out + "}, \"answers\": [" + fallback + "]}";
}

// Waits (bounded) for a count of events from other threads.
class Latch
{
public:
    void CountDown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool WaitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_count >= count; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// What a response callback saw.
struct Outcome
{
    int requestCalls = 0;
    int responseCalls = 0;
    std::error_code error;
    std::error_code bodyError;
    int status = -1;
    std::string reason;
    std::vector<nVorn::HTTPMessage::Header> headers;
    std::string body;
    std::thread::id thread;
};

struct RequestPlan
{
    nVorn::HTTPRequest::Method method = nVorn::HTTPRequest::GET;
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // sent chunked unless a content-length header is given
};

inline void writeRequest(nVorn::HTTPSClientRequest& stream, const RequestPlan& plan)
{
    nVorn::HTTPRequest& request = stream.GetRequest();
    request.SetMethod(plan.method);
    request.SetTarget(plan.target);
    for (const auto& header : plan.headers)
        request.SetHeader(header.first, header.second);
    if (plan.body.empty())
        return;
    std::istringstream in(plan.body);
    while (stream.Ok() && stream.Write(in) > 0)
    {
    }
}

// Reads the whole body, as a caller is meant to.
inline void readResponse(const std::error_code& error, nVorn::HTTPSClientResponse& stream, Outcome& outcome)
{
    ++outcome.responseCalls;
    outcome.thread = std::this_thread::get_id();
    outcome.error = error;
    std::ostringstream body;
    while (stream.Ok())
        stream.Read(body);
    outcome.bodyError = stream.Error();
    outcome.body = body.str();
    outcome.status = stream.GetResponse().GetStatus();
    outcome.reason = stream.GetResponse().GetReason();
    outcome.headers = stream.GetResponse().GetHeaders();
}

inline std::string headerOf(const Outcome& outcome, const std::string& name)
{
    std::string value;
    for (const auto& header : outcome.headers)
        if (header.first == name)
            value = header.second;
    return value;
}

// One line of nginx's access log.
struct LogLine
{
    long connection = 0;
    long connectionRequests = 0;
    std::string method;
    std::string uri;
    int status = 0;
    std::string connectionHeader;
    std::string userAgent;
    std::string probe;
    int serverPort = 0;
    std::string transferEncoding;
    std::string bodyFile;
    std::string contentLength;
    std::string host;
};

// nginx on loopback (plain and TLS ports) with the locations the tests use.
// Its access log names nginx's connection serial number and the number of
// the request on that connection, so connection reuse is nginx's word.
class LoggingNginx
{
public:
    LoggingNginx()
    {
        nginx = std::make_unique<testsupport::NginxServer>(options());
        big = randomBytes(24u << 20, 7);
        testsupport::writeFile(nginx->root() + "/big.bin", big);
        mkdir((nginx->root() + "/chunked").c_str(), 0755);
        symlink("../big.bin", (nginx->root() + "/chunked/big.bin").c_str());
    }

    int port(bool tls) const { return tls ? nginx->tlsPort() : nginx->plainPort(); }

    nVorn::Address address(bool tls) const
    {
        return nVorn::Address("localhost", static_cast<std::uint16_t>(port(tls)), tls ? 1 : 0);
    }

    std::vector<LogLine> log() const
    {
        std::vector<LogLine> lines;
        std::istringstream in(testsupport::readFile(m_logs.file("access.log")));
        std::string text;
        while (std::getline(in, text))
        {
            std::vector<std::string> f;
            std::string field;
            std::istringstream fields(text);
            while (std::getline(fields, field, '|'))
                f.push_back(field == "-" ? "" : field);
            if (f.size() < 13)
                continue;
            LogLine line;
            line.connection = std::atol(f[0].c_str());
            line.connectionRequests = std::atol(f[1].c_str());
            line.method = f[2];
            line.uri = f[3];
            line.status = std::atoi(f[4].c_str());
            line.connectionHeader = f[5];
            line.userAgent = f[6];
            line.probe = f[7];
            line.serverPort = std::atoi(f[8].c_str());
            line.transferEncoding = f[9];
            line.bodyFile = f[10];
            line.contentLength = f[11];
            line.host = f[12];
            lines.push_back(line);
        }
        return lines;
    }

    // The log lines of requests whose probe header is `probe`, once `count`
    // of them are there (nginx writes a line after its response; bounded wait).
    std::vector<LogLine> linesFor(const std::string& probe, std::size_t count = 1) const
    {
        std::vector<LogLine> found;
        testsupport::waitUntil(
            [&]
            {
                found.clear();
                for (const auto& line : log())
                    if (line.probe == probe)
                        found.push_back(line);
                return found.size() >= count;
            },
            std::chrono::seconds(10));
        return found;
    }

    // The lines of `probe` once no more of them can come, for checks that
    // nothing more was asked for: nginx runs one process, which logs a request
    // as soon as its answer is out, so once a request of our own that follows
    // the expected ones is logged, so is every request the client had an
    // answer to before.
    std::vector<LogLine> settledLinesFor(const std::string& probe, std::size_t expected) const
    {
        linesFor(probe, expected);
        const std::string marker = probe + "-settled";
        testsupport::exchange(port(false), "GET /hello HTTP/1.1\r\nHost: localhost\r\nX-Probe: " + marker +
                                               "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(linesFor(marker).size(), 1u) << "nginx did not log the request that settles " << probe;
        return linesFor(probe, 0);
    }

    std::unique_ptr<testsupport::NginxServer> nginx;
    std::string big;

private:
    testsupport::NginxServer::Options options() const
    {
        testsupport::NginxServer::Options o;
        o.httpExtra =
            "  log_format conn '$connection|$connection_requests|$request_method|$request_uri|$status|"
            "$http_connection|$http_user_agent|$http_x_probe|$server_port|$http_transfer_encoding|"
            "$request_body_file|$content_length|$http_host|';\n";
        std::ostringstream s;
        s << "    access_log " << m_logs.file("access.log") << " conn;\n"
          << "    client_max_body_size 64m;\n"
          << "    location = /hello { return 200 \"hello\"; }\n"
          << "    location = /closing { keepalive_timeout 0; return 200 \"bye\"; }\n"
          // the body is kept in a file the test reads; proxying to nginx itself makes nginx read it
          << "    location = /upload { client_body_in_file_only on; "
             "proxy_pass $scheme://127.0.0.1:$server_port/sink; }\n"
          << "    location = /sink { return 200 \"stored\"; }\n"
          << "    location = /sessions { client_body_in_file_only on; "
             "proxy_pass $scheme://127.0.0.1:$server_port/session-sink; }\n"
          << "    location = /session-sink { default_type application/json; "
             "return 200 '{\"publicId\":\"p1\",\"privateId\":\"s1\"}'; }\n"
          << "    location = /sessions/s1/user { default_type application/json; return 200 "
             "'{\"id\":\"u1\"}'; }\n"
          << "    location = /r/start { absolute_redirect off; return 302 /r/next; }\n"
          << "    location = /r/next { return 200 \"next\"; }\n"
          << "    location = /r/abs { return 302 $scheme://localhost:$server_port/r/next; }\n"
          << "    location = /r/empty { return 301; }\n"
          // without a content length the body runs in chunks
          << "    location /chunked/ { sub_filter 'never-there' ''; sub_filter_types *; }\n";
        for (int i = 0; i < 6; ++i)
            s << "    location = /c/" << i << " { absolute_redirect off; return 302 /c/" << i + 1 << "; }\n";
        s << "    location = /c/6 { return 200 \"end\"; }\n";
        o.serverExtra = s.str();
        return o;
    }

    testsupport::TempDir m_logs;
};

} // namespace httptest
