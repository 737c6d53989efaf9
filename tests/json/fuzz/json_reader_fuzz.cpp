// Any byte sequence must end in a value or a documented exception, and must read the same
// whether the stream buffer holds it whole or hands it out a few bytes at a time.
#include "JSONValue.h"
#include "json_test_support.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

using namespace ZTKUtility;

namespace
{

// "ok:<tree>" or the name of the documented exception.
std::string readAll(std::istream& in, JSONValue& v)
{
    try
    {
        in >> v;
        return "ok:" + jsontest::describe(v);
    }
    catch (const JSONException& e)
    {
        return e.what();
    }
}

void exercise(const JSONValue& v)
{
    std::string text;
    unsigned long number = 0;
    unsigned short port = 0;
    double real = 0;
    v.get(text);
    v.get(number);
    v.get(port);
    v.get(real);
    if (v.is<JSONValue::Object>())
        for (const auto& member : v.as<JSONValue::Object>())
            exercise(member.second);
    else if (v.is<JSONValue::Array>())
        for (std::size_t i = 0; i < v.size(); ++i)
            exercise(v[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::istringstream whole(text);
    JSONValue v;
    const std::string result = readAll(whole, v);

    jsontest::ChunkedBuffer buffer(text, 1 + (size % 5));
    std::istream chunked(&buffer);
    JSONValue same;
    if (readAll(chunked, same) != result)
        std::abort();

    if (result.rfind("ok:", 0) == 0)
    {
        exercise(v);
        std::ostringstream out;
        out << v;
        // whatever the writer writes, the reader reads
        std::istringstream again(out.str());
        JSONValue back;
        if (readAll(again, back).rfind("ok:", 0) != 0)
            std::abort();
    }

    JSONValue settings;
    settings.set("a", UInt64(1));
    settings.set("verify_file", "");
    std::istringstream existing(text);
    try
    {
        settings.readExisting(existing);
    }
    catch (const JSONException&)
    {
    }
    return 0;
}
