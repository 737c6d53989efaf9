#include "JSONReader.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <istream>
#include <locale>
#include <sstream>
#include <streambuf>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ZTKUtility
{

namespace
{

// Reaches the protected get-area pointers of any stream buffer (the usual pointer-to-member route).
struct GetArea : std::streambuf
{
    static char* next(std::streambuf& b) { return (b.*&GetArea::gptr)(); }
    static char* end(std::streambuf& b) { return (b.*&GetArea::egptr)(); }
    static void advance(std::streambuf& b, std::ptrdiff_t n)
    {
        while (n > 0)
        {
            const int step = n > INT_MAX ? INT_MAX : static_cast<int>(n);
            (b.*&GetArea::gbump)(step);
            n -= step;
        }
    }
};

enum : unsigned char
{
    Space = 1,         // what iswspace accepts in the C locale
    Digit = 2,         // what iswdigit accepts
    StartsValue = 4,   // a digit, '-' or the first letter of a value
    ScanStop = 8,      // ends a number's look-ahead: , } ] newline
    ScanDouble = 16,   // . e E: the number is a double
    StringSpecial = 32 // " or backslash inside a string
};

struct CharClasses
{
    unsigned char of[256] = {};
    CharClasses()
    {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
            of[c] |= Space;
        for (int c = '0'; c <= '9'; ++c)
            of[c] |= Digit | StartsValue;
        for (unsigned char c : {'-', '{', '[', '"', 't', 'f', 'T', 'F', 'n', 'N'})
            of[c] |= StartsValue;
        for (unsigned char c : {',', '}', ']', '\n'})
            of[c] |= ScanStop;
        for (unsigned char c : {'.', 'e', 'E'})
            of[c] |= ScanDouble;
        of[static_cast<unsigned char>('"')] |= StringSpecial;
        of[static_cast<unsigned char>('\\')] |= StringSpecial;
    }
};
const CharClasses classes;

inline bool has(int c, unsigned char what)
{
    return c >= 0 && (classes.of[c] & what) != 0;
}

inline int lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

inline int hexDigit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The collected number text as a string stream's >> reads it. from_chars gives the same value
// whenever it takes the whole text; partial or failed texts go through the stream itself.
template <class T> void parseNumber(const char* first, const char* last, T& held)
{
    T value{};
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc() && result.ptr == last)
    {
        held = value;
        return;
    }
    std::istringstream stream(std::string(first, last));
    stream.imbue(std::locale::classic());
    if (stream >> value)
        held = value;
}

} // namespace

class JSONReader::Nesting
{
public:
    explicit Nesting(JSONReader& reader) : reader_(reader)
    {
        if (++reader_.depth_ > maxDepth)
        {
            --reader_.depth_;
            throw JSONBadFormat();
        }
    }
    ~Nesting() { --reader_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    JSONReader& reader_;
};

JSONReader::JSONReader(std::istream& in) : in_(in), buffer_(in.rdbuf())
{
    if (!buffer_)
        throw JSONBadStream();
    begin_ = cur_ = GetArea::next(*buffer_);
    lim_ = GetArea::end(*buffer_);
}

JSONReader::~JSONReader()
{
    if (finished_)
        return;
    try
    {
        commit();
    }
    catch (...)
    {
        // the tree is being discarded; where the stream stopped no longer matters
    }
}

void JSONReader::finish()
{
    finished_ = true;
    commit();
    if (atEnd_)
        in_.setstate(std::ios_base::eofbit);
}

void JSONReader::commit()
{
    if (!spilling_)
    {
        GetArea::advance(*buffer_, cur_ - begin_);
        begin_ = cur_;
        return;
    }
    const std::ptrdiff_t unread = lim_ - cur_;
    if (unread > 0)
        buffer_->pubseekoff(-unread, std::ios_base::cur, std::ios_base::in);
    spill_.clear();
    spilling_ = false;
    begin_ = cur_ = lim_ = GetArea::next(*buffer_);
}

int JSONReader::peekSlow()
{
    if (refill())
        return static_cast<unsigned char>(*cur_);
    atEnd_ = true;
    return -1;
}

// Called with the window used up; moves on to the stream buffer's next bytes.
bool JSONReader::refill()
{
    base_ += static_cast<std::uint64_t>(lim_ - begin_);
    if (spilling_)
    {
        spill_.clear();
        spilling_ = false;
    }
    else
        GetArea::advance(*buffer_, lim_ - begin_);
    const bool more = buffer_->sgetc() != std::char_traits<char>::eof();
    begin_ = cur_ = GetArea::next(*buffer_);
    lim_ = more ? GetArea::end(*buffer_) : cur_;
    return more;
}

// Appends the stream buffer's next bytes to the window, keeping [cur_, lim_) readable. The window
// becomes the spill buffer; its consumed front is dropped first so memory stays bounded.
bool JSONReader::extend()
{
    if (!spilling_)
    {
        spill_.assign(cur_, lim_);
        GetArea::advance(*buffer_, lim_ - begin_);
        spilling_ = true;
    }
    else
        spill_.erase(0, static_cast<std::size_t>(cur_ - begin_));
    base_ += static_cast<std::uint64_t>(cur_ - begin_);
    bool more = false;
    if (buffer_->sgetc() != std::char_traits<char>::eof())
    {
        char* next = GetArea::next(*buffer_);
        char* end = GetArea::end(*buffer_);
        spill_.append(next, end);
        GetArea::advance(*buffer_, end - next);
        more = true;
    }
    begin_ = cur_ = spill_.data();
    lim_ = begin_ + spill_.size();
    return more;
}

// Looks ahead from the number's first character to the next , } ] or newline (or the end): a
// . e E on the way makes a double, else a '-' anywhere makes it signed, else unsigned.
JSONReader::NumberKind JSONReader::numberKind()
{
    const std::uint64_t from = position();
    if (!(scanValid_ && from >= scanFrom_ && from < scanStop_))
    {
        std::size_t i = 0;
        bool isDouble = false;
        bool minusSeen = false;
        std::size_t lastMinus = 0;
        for (;;)
        {
            if (cur_ + i == lim_)
            {
                if (!extend())
                    break;
                continue;
            }
            const unsigned char c = static_cast<unsigned char>(cur_[i]);
            if (classes.of[c] & ScanStop)
                break;
            if (classes.of[c] & ScanDouble)
            {
                isDouble = true;
                break;
            }
            if (c == '-')
            {
                minusSeen = true;
                lastMinus = i;
            }
            ++i;
        }
        scanValid_ = true;
        scanFrom_ = from;
        scanStop_ = from + i;
        scanDouble_ = isDouble;
        scanMinusSeen_ = minusSeen;
        scanLastMinus_ = from + lastMinus;
    }
    if (scanDouble_)
        return NumberKind::Double;
    if (scanMinusSeen_ && scanLastMinus_ >= from)
        return NumberKind::Signed;
    return NumberKind::Unsigned;
}

void JSONReader::readTop(JSONValue& value)
{
    int c;
    for (;;)
    {
        c = peek();
        if (c < 0)
            throw JSONBadFormat();
        if (!has(c, Space))
            break;
        ++cur_;
    }
    // Leading whitespace stays consumed, so strings, numbers and booleans read from their first
    // character just as objects and arrays do.
    if (!has(c, StartsValue))
        throw JSONBadType();
    if (c != 'n' && c != 'N')
        readElement(c, value);
    finish();
}

void JSONReader::readHeld(double& held)
{
    readNumber(held);
    finish();
}
void JSONReader::readHeld(Int64& held)
{
    readNumber(held);
    finish();
}
void JSONReader::readHeld(UInt64& held)
{
    readNumber(held);
    finish();
}
void JSONReader::readHeld(bool& held)
{
    readBool(held);
    finish();
}
void JSONReader::readHeld(std::string& held)
{
    readString(held);
    finish();
}
void JSONReader::readHeld(JSONValue::Array& held)
{
    readArray(held);
    finish();
}
void JSONReader::readHeld(JSONValue::Object& held)
{
    readObject(held, false);
    finish();
}
void JSONReader::readExistingObject(JSONValue::Object& held)
{
    readObject(held, true);
    finish();
}

// Reads the value that c (peeked, not consumed) starts into the null value out; false if c
// starts no value.
bool JSONReader::readElement(int c, JSONValue& out)
{
    using Holder = JSONValue::placeholder;
    if (has(c, Digit) || c == '-')
    {
        switch (numberKind())
        {
        case NumberKind::Double:
        {
            auto* h = new JSONValue::holder<double>();
            out.content_ = static_cast<Holder*>(h);
            readNumber(h->held);
            break;
        }
        case NumberKind::Signed:
        {
            auto* h = new JSONValue::holder<Int64>();
            out.content_ = static_cast<Holder*>(h);
            readNumber(h->held);
            break;
        }
        case NumberKind::Unsigned:
        {
            auto* h = new JSONValue::holder<UInt64>();
            out.content_ = static_cast<Holder*>(h);
            readNumber(h->held);
            break;
        }
        }
        return true;
    }
    switch (c)
    {
    case '{':
    {
        auto* h = new JSONValue::holder<JSONValue::Object>();
        out.content_ = h;
        readObject(h->held, false);
        return true;
    }
    case '[':
    {
        auto* h = new JSONValue::holder<JSONValue::Array>();
        out.content_ = h;
        readArray(h->held);
        return true;
    }
    case '"':
    {
        auto* h = new JSONValue::holder<std::string>();
        out.content_ = h;
        readString(h->held);
        return true;
    }
    case 't':
    case 'f':
    case 'T':
    case 'F':
    {
        auto* h = new JSONValue::holder<bool>();
        out.content_ = h;
        readBool(h->held);
        return true;
    }
    case 'n':
    case 'N':
        checkNullWord();
        return true;
    default:
        return false;
    }
}

void JSONReader::skipToOpening(char opening)
{
    for (;;)
    {
        const int c = take();
        if (c == opening)
            return;
        if (!has(c, Space))
            throw JSONBadFormat();
    }
}

void JSONReader::readObject(JSONValue::Object& members, bool existingOnly)
{
    Nesting nesting(*this);
    skipToOpening('{');
    std::string key; // empty: no key read yet, so an empty key is not supported
    bool complete = false;
    for (;;)
    {
        const int c = peek();
        if (key.empty())
        {
            if (c == '}')
            {
                ++cur_;
                complete = true;
            }
            else if (c == '"')
                readString(key);
            else if (has(c, Space) || c == ':' || c == ',')
                ++cur_;
            else
                throw JSONBadFormat();
        }
        else if (has(c, StartsValue))
        {
            JSONValue value;
            readElement(c, value);
            if (!existingOnly)
                members.try_emplace(std::move(key), std::move(value)); // the first of a repeated key stays
            else
            {
                // A member the object lacks is read and dropped, so the scan resumes at the next key.
                const auto it = members.find(key);
                if (it != members.end())
                    it->second = std::move(value);
            }
            key.clear();
        }
        else if (c >= 0)
            ++cur_;
        if (atEnd_ || complete)
            return;
    }
}

void JSONReader::readArray(JSONValue::Array& elements)
{
    Nesting nesting(*this);
    skipToOpening('[');
    for (;;)
    {
        int c = peek();
        bool wasNull = false;
        if (has(c, StartsValue))
        {
            wasNull = c == 'n' || c == 'N';
            elements.emplace_back();
            readElement(c, elements.back());
        }
        if (!wasNull)
            c = take(); // the separator after a value, or the character that starts none
        if (c == ']' || atEnd_)
            return;
    }
}

namespace
{

// First '"' or backslash in [p, end), or end.
inline const char* findStringSpecial(const char* p, const char* end)
{
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - p >= 16; p += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != end && !(classes.of[static_cast<unsigned char>(*p)] & StringSpecial))
        ++p;
    return p;
}

// Where the string starting at p ends (its closing quote) within [p, end), or end.
const char* findStringEnd(const char* p, const char* end)
{
    for (;;)
    {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!q)
            return end;
        const char* b = q;
        while (b != p && b[-1] == '\\')
            --b;
        if ((q - b) % 2 == 0)
            return q;
        p = q + 1;
    }
}

} // namespace

void JSONReader::readString(std::string& text)
{
    text.clear();
    if (atEnd_)
        return;
    if (take() != '"')
        return;
    bool reserved = false;
    for (;;)
    {
        const char* p = findStringSpecial(cur_, lim_);
        text.append(cur_, p);
        cur_ = p;
        if (p == lim_)
        {
            if (!refill())
            {
                atEnd_ = true;
                return;
            }
            continue;
        }
        ++cur_;
        if (*p == '"')
            return;
        if (!reserved && text.size() > 512)
        {
            // A long string (a verification list): size it once instead of growing it step by step.
            reserved = true;
            text.reserve(text.size() + static_cast<std::size_t>(findStringEnd(cur_, lim_) - cur_) + 1);
        }
        const int c = take();
        switch (c)
        {
        case -1:
            return;
        case 'b':
            text += '\x08';
            break;
        case 'f':
            text += '\x0C';
            break;
        case 'n':
            text += '\x0A';
            break;
        case 'r':
            text += '\x0D';
            break;
        case 't':
            text += '\x09';
            break;
        case 'u':
        {
            // One byte only: the four digits go through an 8-bit accumulator, leaving the last two.
            unsigned char byte = 0;
            for (int i = 0; i < 4; ++i)
                byte = static_cast<unsigned char>((byte << 4) | hexDigit(take()));
            text += static_cast<char>(byte);
            break;
        }
        default:
            text += static_cast<char>(c);
            break;
        }
    }
}

template <class T> void JSONReader::readNumber(T& held)
{
    // Collect: digits, one '.', '-' only first or after an exponent letter, e/E, '+' after e/E.
    bool dot = false;
    bool exponent = false;
    auto accepts = [&](int c, bool first)
    {
        if (has(c, Digit))
            return true;
        if (c == '.')
            return !dot && (dot = true);
        if (c == '-')
            return first || exponent;
        if (c == 'e' || c == 'E')
            return exponent = true;
        return c == '+' && exponent;
    };
    // Usually the whole number lies in the window and is parsed where it is.
    const char* p = cur_;
    while (p != lim_ && accepts(static_cast<unsigned char>(*p), p == cur_))
        ++p;
    if (p != lim_)
    {
        const char* first = cur_;
        cur_ = p;
        parseNumber(first, p, held);
        return;
    }
    numberText_.assign(cur_, p);
    cur_ = p;
    for (;;)
    {
        const int c = peek();
        if (!accepts(c, numberText_.empty()))
            break;
        numberText_.push_back(static_cast<char>(c));
        ++cur_;
    }
    parseNumber(numberText_.data(), numberText_.data() + numberText_.size(), held);
}

void JSONReader::expectLetters(const char* rest)
{
    for (; *rest; ++rest)
        if (lower(take()) != *rest)
            throw JSONBadFormat();
}

void JSONReader::readBool(bool& held)
{
    const int c = take();
    if (c == 't' || c == 'T')
    {
        expectLetters("rue");
        held = true;
    }
    else if (c == 'f' || c == 'F')
    {
        expectLetters("alse");
        held = false;
    }
}

void JSONReader::checkNullWord()
{
    const int c = take();
    if (c != 'n' && c != 'N')
        return;
    expectLetters("ull");
}

} // namespace ZTKUtility
