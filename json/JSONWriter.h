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
    static void write(std::ostream& out, const std::string& value);
    static void write(std::ostream& out, const JSONValue::Array& value);
    static void write(std::ostream& out, const JSONValue::Object& value);

private:
    static void writeValue(std::ostream& out, const JSONValue& value);
    static void writeElements(std::ostream& out, const JSONValue* first, const JSONValue* last);
    static void writeMember(std::ostream& out, std::string_view key, const JSONValue& value);
};

} // namespace ZTKUtility
