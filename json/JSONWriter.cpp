#include "JSONWriter.h"

#include "JSONStorage.h"

#include <cmath>
#include <ostream>
#include <string_view>

namespace ZTKUtility
{

namespace
{

int depthSlot()
{
    static const int slot = std::ios_base::xalloc();
    return slot;
}

class DepthLevel
{
public:
    explicit DepthLevel(std::ostream& out) : out_(out) { ++out_.iword(depthSlot()); }
    ~DepthLevel() { --out_.iword(depthSlot()); }
    DepthLevel(const DepthLevel&) = delete;
    DepthLevel& operator=(const DepthLevel&) = delete;

    long depth() const { return out_.iword(depthSlot()); }

private:
    std::ostream& out_;
};

void indent(std::ostream& out, long levels)
{
    static const char spaces[] = "                                                                ";
    for (long n = 2 * levels; n > 0;)
    {
        const long run = n < 64 ? n : 64;
        out.write(spaces, run);
        n -= run;
    }
}

// Escape letter for each byte that needs one; 0 for bytes written as they are, 'u' for bytes
// written as \u00XX. Control bytes are never written raw: a strict JSON parser refuses them, and
// on a terminal they move the cursor, ring the bell or start escape sequences. The reader takes
// \u00XX back as the one byte XX, so every byte string reads back as it was written.
struct EscapeTable
{
    char letter[256] = {};
    EscapeTable()
    {
        for (int byte = 0; byte < 0x20; ++byte)
            letter[byte] = 'u';
        letter[0x7F] = 'u';
        letter[static_cast<unsigned char>('\\')] = '\\';
        letter[static_cast<unsigned char>('/')] = '/';
        letter[static_cast<unsigned char>('"')] = '"';
        letter[0x08] = 'b';
        letter[0x0C] = 'f';
        letter[0x0A] = 'n';
        letter[0x0D] = 'r';
        letter[0x09] = 't';
    }
};
const EscapeTable escapes;

void writeEscaped(std::ostream& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p)
    {
        const unsigned char byte = static_cast<unsigned char>(*p);
        const char letter = escapes.letter[byte];
        if (letter == 0)
            continue;
        out.write(run, p - run);
        if (letter == 'u')
        {
            const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0x0F]};
            out.write(escape, 6);
        }
        else
        {
            const char pair[2] = {'\\', letter};
            out.write(pair, 2);
        }
        run = p + 1;
    }
    out.write(run, end - run);
    out.put('"');
}

// The layout of arrays and objects, for the value's own storage and the std containers alike.
template <class It, class WriteItem>
void writeContainer(std::ostream& out, It first, It last, const char* brackets, WriteItem writeItem)
{
    if (first == last)
    {
        const char empty[3] = {brackets[0], ' ', brackets[1]};
        out.write(empty, 3);
        return;
    }
    out.put(brackets[0]);
    DepthLevel level(out);
    for (It it = first; it != last; ++it)
    {
        if (it != first)
            out.put(',');
        out.put('\n');
        indent(out, level.depth());
        writeItem(*it);
    }
    out.put('\n');
    indent(out, level.depth() - 1);
    out.put(brackets[1]);
}

} // namespace

void JSONWriter::write(std::ostream& out, const JSONValue& value)
{
    if (!out.good())
        throw JSONBadStream();
    writeValue(out, value);
}

void JSONWriter::writeValue(std::ostream& out, const JSONValue& value)
{
    using Kind = JSONValue::Kind;
    switch (value.kind())
    {
    case Kind::Null:
        out.write("null", 4);
        break;
    case Kind::Bool:
        write(out, value.load<bool>());
        break;
    case Kind::Double:
        write(out, value.toDouble());
        break;
    case Kind::Int64:
        write(out, value.toInt64());
        break;
    case Kind::UInt64:
        write(out, value.toUInt64());
        break;
    case Kind::String:
        if (value.heap())
            writeEscaped(out, *value.load<const std::string*>());
        else
            writeEscaped(out, value.text());
        break;
    case Kind::Array:
    {
        const JSONValue::Elements* elements =
            value.heap() ? value.load<const JSONValue::Elements*>() : nullptr;
        writeElements(out, elements ? elements->begin() : nullptr, elements ? elements->end() : nullptr);
        break;
    }
    case Kind::Object:
    {
        const JSONValue::Members* members = value.heap() ? value.load<const JSONValue::Members*>() : nullptr;
        writeContainer(out, members ? members->begin() : nullptr, members ? members->end() : nullptr, "{}",
                       [&](const JSONValue::Member& member)
                       { writeMember(out, member.name(), member.value); });
        break;
    }
    }
}

void JSONWriter::writeElements(std::ostream& out, const JSONValue* first, const JSONValue* last)
{
    writeContainer(out, first, last, "[]", [&](const JSONValue& element) { write(out, element); });
}

void JSONWriter::writeMember(std::ostream& out, std::string_view key, const JSONValue& value)
{
    // Keys are escaped like string values so that every written key reads back unchanged.
    writeEscaped(out, key);
    out.put(':');
    write(out, value);
}

void JSONWriter::write(std::ostream& out, double value)
{
    // JSON has no text for these, and a reader (ours included) could not read what << makes of them
    if (!std::isfinite(value))
        out.write("null", 4);
    else
        out << value;
}
void JSONWriter::write(std::ostream& out, Int64 value)
{
    out << value;
}
void JSONWriter::write(std::ostream& out, UInt64 value)
{
    out << value;
}

void JSONWriter::write(std::ostream& out, bool value)
{
    if (value)
        out.write("true", 4);
    else
        out.write("false", 5);
}

void JSONWriter::write(std::ostream& out, const std::string& value)
{
    writeEscaped(out, value);
}

void JSONWriter::write(std::ostream& out, const JSONValue::Array& value)
{
    writeElements(out, value.data(), value.data() + value.size());
}

void JSONWriter::write(std::ostream& out, const JSONValue::Object& value)
{
    writeContainer(out, value.begin(), value.end(), "{}",
                   [&](const auto& member) { writeMember(out, member.first, member.second); });
}

} // namespace ZTKUtility
