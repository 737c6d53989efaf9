// Reads (a) a verification document: one object whose "verify_file" string holds a path line and
// a SHA-256 line per installed file, and (b) an array of small objects; both about 10 MB. Each
// parser gets the same bytes in memory; ours reads them through a std::istream.
#include "JSONValue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

using ZTKUtility::JSONValue;

namespace
{

// Each of the 100000 entries is a path line and a 64-digit hex line, both still JSON-escaped, as
// in the document's string.
std::string verificationDocument()
{
    std::string lines;
    char buffer[160];
    // Fixed seed, so the document is the same on every run and for every parser.
    unsigned state = 12345;
    for (int file = 0; file < 100000; ++file)
    {
        // file % 97, file % 13 and file below 100000 always fill their fields, so each path line
        // is the same 49 bytes escaped and 44 characters decoded.
        std::snprintf(buffer, sizeof buffer, "Data\\/Tracks\\/Track%03d\\/Part%02d\\/file_%06d.dat\\n",
                      file % 97, file % 13, file);
        lines += buffer;
        for (int i = 0; i < 64; ++i)
        {
            state = state * 1103515245u + 12345u;
            lines += "0123456789abcdef"[(state >> 16) & 15];
        }
        lines += "\\n";
    }
    return "{\"build\":2314,\"files\":100000,\"status\":\"ok\",\"verify_file\":\"" + lines +
           "\",\"method\":\"http\",\"port\":80}";
}

std::string arrayDocument()
{
    std::string text = "[";
    char buffer[200];
    // Stops once the text reaches 10 million bytes; the last object appended takes it past that.
    for (int id = 0; text.size() < 10 * 1000 * 1000; ++id)
    {
        std::snprintf(
            buffer, sizeof buffer,
            "%s{\"id\":%d,\"name\":\"item %d\",\"size\":%d,\"delta\":-%d,\"ratio\":%d.25,\"ok\":true,"
            "\"tags\":[\"a\",\"b\"]}",
            id ? "," : "", id, id, id * 37, id % 1000, id % 7);
        text += buffer;
    }
    return text + "]";
}

const std::string& document(int which)
{
    // Built once, on the first call; both documents are built then, whichever one is asked for.
    static const std::string verification = verificationDocument();
    static const std::string array = arrayDocument();
    return which == 0 ? verification : array;
}

// A read-only stream buffer over bytes that are already in memory.
class MemoryBuffer : public std::streambuf
{
public:
    explicit MemoryBuffer(const std::string& bytes)
    {
        // setg takes non-const pointers; the get area spans the string's bytes, so the stream
        // reads them in place without a copy, and the string must outlive the buffer.
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

void checkOurs(const JSONValue& v, int which)
{
    // Decoded, each entry is 44 + 65 characters, the newlines included: 100000 × 109 = 10900000.
    const bool ok =
        which == 0 ? v["verify_file"].as<std::string>().size() == 100000u * (44 + 65) : v.size() > 50000;
    if (!ok)
    {
        std::fprintf(stderr, "json_bench: unexpected result\n");
        std::abort();
    }
}

void Ours(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string& bytes = document(which);
    {
        // One unmeasured parse checks the result before the timed loop starts.
        MemoryBuffer buffer(bytes);
        std::istream in(&buffer);
        JSONValue v;
        in >> v;
        checkOurs(v, which);
    }
    for (auto _ : state)
    {
        // A fresh buffer on each iteration, since the previous one's get area has been read to its
        // end.
        MemoryBuffer buffer(bytes);
        std::istream in(&buffer);
        JSONValue v;
        in >> v;
        benchmark::DoNotOptimize(v);
    }
    // Bytes per iteration times iterations lets the library report throughput as well as time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// What callers do with a response body: copy it into a string stream, then read.
void OursStringStream(benchmark::State& state)
{
    const std::string& bytes = document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // The string stream copies the whole document on each iteration, so that copy falls within
        // the timed span.
        std::istringstream in(bytes);
        JSONValue v;
        in >> v;
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void Nlohmann(benchmark::State& state)
{
    const std::string& bytes = document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        nlohmann::json v = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void RapidJSON(benchmark::State& state)
{
    const std::string& bytes = document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        rapidjson::Document v;
        v.Parse(bytes.c_str(), bytes.size());
        if (v.HasParseError())
            state.SkipWithError("rapidjson parse error");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// range 0: verification document, 1: array of small objects
BENCHMARK(Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursStringStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
