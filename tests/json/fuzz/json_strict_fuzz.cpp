// Any byte sequence is read or refused by the strict reader, never more: a text it takes stays
// taken, and read the same, with white space after it, and is refused with anything else after it.
#include "JSONStrictReader.h"
#include "json_test_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ZTKUtility;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    JSONValue value;
    if (!readStrict(text, value))
        return 0;
    JSONValue spaced;
    if (!readStrict(text + " \r\n\t", spaced) || jsontest::describe(spaced) != jsontest::describe(value))
        std::abort();
    JSONValue trailed;
    if (readStrict(text + " 0", trailed))
        std::abort();
    return 0;
}
