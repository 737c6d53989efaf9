#pragma once

// raw_http_peer.py from C++: the script is built from the step helpers below
// (see the top of raw_http_peer.py for what each step does), e.g.
//   RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")})}));

#include "tests/support/TestPeers.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef VELORIN_HTTP_TEST_DIR
#define VELORIN_HTTP_TEST_DIR "tests/net/http"
#endif

namespace rawhttp
{

// A JSON string holding `bytes` one character per byte.
inline std::string Quote(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : bytes)
    {
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (b >= 0x20 && b < 0x7F)
            out += c;
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        }
    }
    return out + "\"";
}

inline std::string Send(const std::string& bytes)
{
    return Quote(bytes);
}
inline std::string Repeat(const std::string& bytes, std::size_t count)
{
    return "{\"repeat\": " + Quote(bytes) + ", \"count\": " + std::to_string(count) + "}";
}
// The file's bytes; with `chunkSize` as chunks of that size and the last chunk.
inline std::string File(const std::string& path, std::size_t chunkSize = 0)
{
    return "{\"file\": " + Quote(path) + (chunkSize ? ", \"chunked\": " + std::to_string(chunkSize) : "") +
           "}";
}
inline std::string Pause(double seconds)
{
    return "{\"pause\": " + std::to_string(seconds) + "}";
}
// Waits until the file at `path` exists (the test's go-ahead), at most `limitSeconds`.
inline std::string WaitForFile(const std::string& path, double limitSeconds = 30)
{
    return "{\"wait_file\": " + Quote(path) + ", \"limit\": " + std::to_string(limitSeconds) + "}";
}
inline std::string Close()
{
    return "{\"close\": true}";
}
inline std::string Hold()
{
    return "{\"hold\": true}";
}
inline std::string Reset()
{
    return "{\"reset\": true}";
}
inline std::string Answer(std::initializer_list<std::string> steps)
{
    std::string out = "[";
    for (const auto& step : steps)
        out += (out.size() > 1 ? ", " : "") + step;
    return out + "]";
}
// The n-th request gets the n-th answer, the last one repeats.
inline std::string Script(std::initializer_list<std::string> answers)
{
    std::string out = "{\"answers\": [";
    bool first = true;
    for (const auto& answer : answers)
    {
        out += (first ? "" : ", ") + answer;
        first = false;
    }
    return out + "]}";
}

// The peer on its own port, killed when the object goes away.
class RawHttpPeer
{
public:
    // `script`: the JSON text of the script; `tls`: the test certificate the peer serves with ("" = plain).
    explicit RawHttpPeer(const std::string& script, const std::string& tls = "")
    {
        testsupport::writeFile(m_dir.file("script.json"), script);
        std::vector<std::string> argv{"python3", std::string(VELORIN_HTTP_TEST_DIR) + "/raw_http_peer.py",
                                      m_dir.file("script.json"), "--log", m_dir.file("requests.log")};
        if (!tls.empty())
        {
            const auto tlsArguments = testsupport::PythonPeer::tls(tls);
            argv.insert(argv.end(), tlsArguments.begin(), tlsArguments.end());
        }
        m_port = m_process.startAnnounced(argv, m_dir.file("peer.err"));
    }

    int port() const { return m_port; }
    // What the peer logged about the requests so far.
    std::string log() const { return testsupport::readFile(m_dir.file("requests.log")); }
    std::string errors() const { return testsupport::readFile(m_dir.file("peer.err")); }
    // A path in the peer's scratch directory (for files that answers send).
    std::string file(const std::string& name) const { return m_dir.file(name); }

    // Waits (up to 10 s) for `text` to appear in the log.
    bool waitForLog(const std::string& text) const
    {
        return testsupport::waitUntil([&] { return log().find(text) != std::string::npos; },
                                      std::chrono::seconds(10));
    }

private:
    testsupport::TempDir m_dir;
    testsupport::ChildProcess m_process;
    int m_port = 0;
};

} // namespace rawhttp
