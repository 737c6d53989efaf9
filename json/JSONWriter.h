#pragma once

#include "JSONValue.h"

#include <iosfwd>
#include <string>

namespace ZTKUtility
{

// Indented JSON text. The nesting depth lives in the stream being written (an iword slot), so
// writers on different streams, in different threads, never disturb each other's indentation.
class JSONWriter
{
public:
    // Throws JSONBadStream if out is not good; writes "null" for a null value.
    static void write(std::ostream& out, const JSONValue& value);

    static void write(std::ostream& out, double value);
    static void write(std::ostream& out, Int64 value);
    static void write(std::ostream& out, UInt64 value);
    static void write(std::ostream& out, bool value);
    static void write(std::ostream& out, const std::string& value);
    static void write(std::ostream& out, const JSONValue::Array& value);
    static void write(std::ostream& out, const JSONValue::Object& value);
};

} // namespace ZTKUtility
