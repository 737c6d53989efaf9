#pragma once

#include "JSONValue.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace ZTKUtility
{

// Indented JSON text. The nesting depth lives in the stream being written (an iword slot), so
// writers on different streams, in different threads, never disturb each other's indentation.
class JSONWriter
{
public:
    // Throws JSONBadStream if out is not good; writes "null" for a null value.
    static void write(std::ostream& out, const JSONValue& value);

    // NaN and the infinities have no JSON text: they are written as null.
    static void write(std::ostream& out, double value);
    static void write(std::ostream& out, Int64 value);
    static void write(std::ostream& out, UInt64 value);
    static void write(std::ostream& out, bool value);
    // Control bytes (below 0x20, and 0x7F) are escaped, as \u00XX where JSON has no letter for
    // them; every other byte is written as it is. Strings are bytes here, not checked as UTF-8:
    // what was written reads back byte for byte. Text for other programs is made valid UTF-8
    // by whoever makes it.
    static void write(std::ostream& out, const std::string& value);
    static void write(std::ostream& out, const JSONValue::Array& value);
    static void write(std::ostream& out, const JSONValue::Object& value);

private:
    static void writeValue(std::ostream& out, const JSONValue& value);
    static void writeElements(std::ostream& out, const JSONValue* first, const JSONValue* last);
    static void writeMember(std::ostream& out, std::string_view key, const JSONValue& value);
};

} // namespace ZTKUtility
