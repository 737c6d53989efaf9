#include "JSONWriter.h"

#include <ostream>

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

// Escape letter for each byte that needs one; 0 for bytes written as they are.
struct EscapeTable
{
    char letter[256] = {};
    EscapeTable()
    {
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

void writeEscaped(std::ostream& out, const std::string& text)
{
    out.put('"');
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p)
    {
        const char letter = escapes.letter[static_cast<unsigned char>(*p)];
        if (letter == 0)
            continue;
        out.write(run, p - run);
        const char pair[2] = {'\\', letter};
        out.write(pair, 2);
        run = p + 1;
    }
    out.write(run, end - run);
    out.put('"');
}

} // namespace

void JSONWriter::write(std::ostream& out, const JSONValue& value)
{
    if (!out.good())
        throw JSONBadStream();
    if (value.content_)
        value.content_->write(out);
    else
        out.write("null", 4);
}

void JSONWriter::write(std::ostream& out, double value)
{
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
    if (value.empty())
    {
        out.write("[ ]", 3);
        return;
    }
    out.put('[');
    {
        DepthLevel level(out);
        bool first = true;
        for (const JSONValue& element : value)
        {
            if (!first)
                out.put(',');
            first = false;
            out.put('\n');
            indent(out, level.depth());
            write(out, element);
        }
        out.put('\n');
        indent(out, level.depth() - 1);
        out.put(']');
    }
}

void JSONWriter::write(std::ostream& out, const JSONValue::Object& value)
{
    if (value.empty())
    {
        out.write("{ }", 3);
        return;
    }
    out.put('{');
    {
        DepthLevel level(out);
        bool first = true;
        for (const auto& member : value)
        {
            if (!first)
                out.put(',');
            first = false;
            out.put('\n');
            indent(out, level.depth());
            // Keys are escaped like string values so that every written key reads back unchanged.
            writeEscaped(out, member.first);
            out.put(':');
            write(out, member.second);
        }
        out.put('\n');
        indent(out, level.depth() - 1);
        out.put('}');
    }
}

} // namespace ZTKUtility
