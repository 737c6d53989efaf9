/*
 * Parses a complete text as strict JSON into a JSONValue, or reports the first problem with its
 * byte offset. readStrict runs a StrictReader over the text and moves the result into the caller's
 * value only on success. StrictReader reads by recursive descent, moving pos_ forward through a
 * string_view: readValue looks at the next character and hands off to the object, array, string,
 * word or number reader. Each of these returns false after fail has recorded a message and
 * position. Containers count their nesting against JSONReader's limit, strings are checked as
 * UTF-8 with escapes decoded, and numbers become Int64, UInt64 or double.
 */
#include "JSONStrictReader.h"

#include "JSONReader.h"

#include <charconv>
#include <limits>
#include <utility>

namespace ZTKUtility
{
namespace
{

class StrictReader
{
public:
    explicit StrictReader(std::string_view text) : text_(text) {}

    // Whitespace is allowed on either side of the single value; any other byte after it fails,
    // with the offset at that byte.
    bool read(JSONValue& value)
    {
        skipSpace();
        if (!readValue(value, 0))
            return false;
        skipSpace();
        if (pos_ != text_.size())
            return fail("text after the value");
        return true;
    }

    const char* error() const { return error_; }
    std::size_t offset() const { return errorAt_; }

private:
    // Only the first failure is kept, and the result is always false so callers can write return
    // fail(...).
    bool fail(const char* why)
    {
        if (!error_)
        {
            error_ = why;
            errorAt_ = pos_;
        }
        return false;
    }

    // Bytes come back unsigned, so bytes at or above 0x80 stay positive and never clash with the
    // -1 end marker.
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

    // Only space, tab, newline and carriage return are skipped; a form feed stops the skip and is
    // then rejected wherever a token is expected.
    void skipSpace()
    {
        while (pos_ < text_.size())
        {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    // depth is the number of enclosing containers: the top value is at 0 and the outermost brace
    // or bracket is at 1. The default case includes '-' and digits; readNumber reports anything
    // that is not a number.
    bool readValue(JSONValue& value, int depth)
    {
        switch (peek())
        {
        case '{':
            return readObject(value, depth + 1);
        case '[':
            return readArray(value, depth + 1);
        case '"':
        {
            std::string text;
            if (!readString(text))
                return false;
            value = JSONValue(text);
            return true;
        }
        case 't':
            return readWord("true", value, JSONValue(true));
        case 'f':
            return readWord("false", value, JSONValue(false));
        case 'n':
            return readWord("null", value, JSONValue());
        case -1:
            return fail("the text ends where a value should be");
        default:
            return readNumber(value);
        }
    }

    // Only a prefix is compared, so "nullx" reads as null and the stray x is caught by the
    // caller's next check.
    bool readWord(std::string_view word, JSONValue& value, JSONValue made)
    {
        if (text_.substr(pos_, word.size()) != word)
            return fail("a word that is not true, false or null");
        pos_ += word.size();
        value = std::move(made);
        return true;
    }

    bool readObject(JSONValue& value, int depth)
    {
        // With maxDepth 512, 512 nested containers are accepted and the 513th fails.
        if (depth > JSONReader::maxDepth)
            return fail("nested too deeply");
        ++pos_; // the brace
        JSONValue::Object members;
        skipSpace();
        if (peek() == '}')
        {
            ++pos_;
            value = JSONValue(members);
            return true;
        }
        for (;;)
        {
            skipSpace();
            if (peek() != '"')
                return fail("an object member without a quoted name");
            const std::size_t keyAt = pos_;
            std::string key;
            if (!readString(key))
                return false;
            skipSpace();
            if (peek() != ':')
                return fail("no colon after a member's name");
            ++pos_;
            skipSpace();
            JSONValue member;
            if (!readValue(member, depth))
                return false;
            // The first value under a name is kept. pos_ is moved back to the second name's
            // opening quote so the reported offset points there, not past its value.
            if (!members.emplace(std::move(key), std::move(member)).second)
            {
                pos_ = keyAt;
                return fail("a member name given twice");
            }
            skipSpace();
            const int c = peek();
            // pos_ moves forward before the test and is stepped back on a mismatch, so the offset
            // names the offending byte, or the end of the text when peek returned -1.
            ++pos_;
            if (c == '}')
                break;
            if (c != ',')
            {
                --pos_;
                return fail("neither a comma nor a closing brace after a member");
            }
        }
        value = JSONValue(members);
        return true;
    }

    bool readArray(JSONValue& value, int depth)
    {
        if (depth > JSONReader::maxDepth)
            return fail("nested too deeply");
        ++pos_; // the bracket
        JSONValue::Array elements;
        skipSpace();
        if (peek() == ']')
        {
            ++pos_;
            value = JSONValue(elements);
            return true;
        }
        for (;;)
        {
            skipSpace();
            JSONValue element;
            if (!readValue(element, depth))
                return false;
            elements.push_back(std::move(element));
            skipSpace();
            const int c = peek();
            ++pos_;
            if (c == ']')
                break;
            if (c != ',')
            {
                --pos_;
                return fail("neither a comma nor a closing bracket after an element");
            }
        }
        value = JSONValue(elements);
        return true;
    }

    // Builds the unit from the most significant digit down, so "00e9" gives 0xE9. On a bad digit
    // pos_ stays on that digit.
    bool readHex4(unsigned& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return fail("a \\u escape without four hexadecimal digits");
            unit = unit * 16 + digit;
            ++pos_;
        }
        return true;
    }

    // code is at most 0x10FFFF and never a lone surrogate, because readString only passes a
    // non-surrogate 16-bit unit or a combined pair. For example, 0xE9 becomes C3 A9.
    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
        {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // One UTF-8 sequence as RFC 3629 allows it: shortest form, no surrogate,
    // nothing above U+10FFFF.
    bool takeUtf8(std::string& out)
    {
        // pos_ is on a byte at or above 0x80. Lead bytes 0x80–0xC1 (continuation bytes or overlong
        // two-byte forms) and 0xF5 and above are refused.
        const unsigned first = static_cast<unsigned char>(text_[pos_]);
        int length;
        unsigned code;
        if (first >= 0xC2 && first <= 0xDF)
        {
            length = 2;
            code = first & 0x1F;
        }
        else if (first >= 0xE0 && first <= 0xEF)
        {
            length = 3;
            code = first & 0x0F;
        }
        else if (first >= 0xF0 && first <= 0xF4)
        {
            length = 4;
            code = first & 0x07;
        }
        else
            return fail("a string that is not UTF-8");
        // The whole sequence must fit in what is left of the text; a truncated sequence at the end
        // fails here.
        if (text_.size() - pos_ < static_cast<std::size_t>(length))
            return fail("a string that is not UTF-8");
        for (int i = 1; i < length; ++i)
        {
            const unsigned next = static_cast<unsigned char>(text_[pos_ + static_cast<std::size_t>(i)]);
            if ((next & 0xC0) != 0x80)
                return fail("a string that is not UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // Checks the decoded value: E0 80 80 decodes to 0 and is overlong, ED A0 80 gives 0xD800,
        // a surrogate, and F4 90 80 80 gives 0x110000, which is out of range. On failure pos_
        // stays on the lead byte.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return fail("a string that is not UTF-8");
        // A valid sequence is copied byte for byte, since it is already in shortest form.
        out.append(text_.substr(pos_, static_cast<std::size_t>(length)));
        pos_ += static_cast<std::size_t>(length);
        return true;
    }

    // Appends to out without clearing it. Raw bytes below 0x20 are refused, and bytes from 0x80 up
    // must form valid UTF-8.
    bool readString(std::string& out)
    {
        ++pos_; // the opening quote
        for (;;)
        {
            const int c = peek();
            if (c < 0)
                return fail("a string without its closing quote");
            if (c == '"')
            {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return fail("a control character in a string");
            if (c >= 0x80)
            {
                if (!takeUtf8(out))
                    return false;
                continue;
            }
            ++pos_;
            if (c != '\\')
            {
                out += static_cast<char>(c);
                continue;
            }
            const int escaped = peek();
            // At the end of the text escaped is -1. That falls to the default case, which reports
            // an unknown escape.
            ++pos_;
            switch (escaped)
            {
            case '"':
            case '\\':
            case '/':
                out += static_cast<char>(escaped);
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
            {
                unsigned unit;
                if (!readHex4(unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return fail("a low surrogate escape without its high one");
                if (unit >= 0xD800 && unit <= 0xDBFF)
                {
                    unsigned low;
                    if (text_.substr(pos_, 2) != "\\u")
                        return fail("a high surrogate escape without its low one");
                    pos_ += 2;
                    if (!readHex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("a high surrogate escape without its low one");
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, unit);
                break;
            }
            default:
                // Steps back so the offset points at the letter after the backslash.
                --pos_;
                return fail("an unknown escape in a string");
            }
        }
    }

    // Consumes a run of ASCII digits and reports whether there was at least one.
    bool digits()
    {
        const std::size_t start = pos_;
        while (peek() >= '0' && peek() <= '9')
            ++pos_;
        return pos_ > start;
    }

    // Follows the JSON number grammar: an optional minus (no plus), either a single 0 or a digit
    // run not starting with 0, an optional fraction, and an optional exponent. A lone "-" fails as
    // neither a value nor a number, and whatever follows the number is left for the caller.
    bool readNumber(JSONValue& value)
    {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative)
            ++pos_;
        if (peek() == '0')
        {
            ++pos_;
            if (peek() >= '0' && peek() <= '9')
                return fail("a number with a leading zero");
        }
        else if (!digits())
            return fail("neither a value nor a number");
        bool integral = true;
        if (peek() == '.')
        {
            ++pos_;
            integral = false;
            if (!digits())
                return fail("a number without digits after its point");
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++pos_;
            integral = false;
            if (peek() == '+' || peek() == '-')
                ++pos_;
            if (!digits())
                return fail("a number without digits in its exponent");
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // Int64 is tried first. A non-negative value above its range falls back to UInt64:
        // 18446744073709551615 fits, while 18446744073709551616 fits neither and becomes a double,
        // as does a negative value below Int64's minimum.
        if (integral)
        {
            Int64 signedValue = 0;
            if (std::from_chars(first, last, signedValue).ec == std::errc())
            {
                value = JSONValue(signedValue);
                return true;
            }
            UInt64 unsignedValue = 0;
            if (!negative && std::from_chars(first, last, unsignedValue).ec == std::errc())
            {
                value = JSONValue(unsignedValue);
                return true;
            }
        }
        // from_chars reads the C form whatever the process's locale says
        double number = 0;
        const std::from_chars_result result = std::from_chars(first, last, number);
        // from_chars reports overflow and underflow the same way and leaves number unset. A
        // negative exponent in the text is taken to mean underflow, so 1e-400 reads as 0 and 1e400
        // as infinity, each keeping the sign.
        if (result.ec == std::errc::result_out_of_range)
        {
            // too small a magnitude is zero, too large an infinity
            const bool tiny = std::string_view(first, static_cast<std::size_t>(last - first)).find("e-") !=
                                  std::string_view::npos ||
                              std::string_view(first, static_cast<std::size_t>(last - first)).find("E-") !=
                                  std::string_view::npos;
            const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            number = negative ? -magnitude : magnitude;
        }
        value = JSONValue(number);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    const char* error_ = nullptr;
    std::size_t errorAt_ = 0;
};

} // namespace

// why is optional and receives text such as "a member name given twice at byte 7". The result is
// built in a local, so on failure value keeps what it held.
bool readStrict(std::string_view text, JSONValue& value, std::string* why)
{
    StrictReader reader(text);
    JSONValue read;
    if (!reader.read(read))
    {
        if (why)
            *why = std::string(reader.error()) + " at byte " + std::to_string(reader.offset());
        return false;
    }
    value = std::move(read);
    return true;
}

} // namespace ZTKUtility
