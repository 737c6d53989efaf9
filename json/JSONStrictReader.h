#pragma once

#include "JSONValue.h"

#include <string>
#include <string_view>

namespace ZTKUtility
{

// Reads a JSON text as a signed document must be read: exactly one value in
// the grammar of RFC 8259 and nothing after it but white space; strings of
// valid UTF-8 with paired surrogate escapes; no key twice in an object; no
// nesting deeper than JSONReader::maxDepth. Where the lenient reader takes
// the first of two equal keys, a value trailed by more text or a number
// beyond its type, a signature over such a text could be read one way by the
// signer and another way here.
//
// A number without fraction or exponent becomes the Int64 kind when it fits,
// else the UInt64 kind when it fits; any other number is a double. So a
// caller can tell an integral member from a fractional one by its kind.
//
// Returns false on any departure, with `why` (when given) naming the first
// one and its byte offset.
bool readStrict(std::string_view text, JSONValue& value, std::string* why = nullptr);

} // namespace ZTKUtility
