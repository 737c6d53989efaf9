#include "JSONReader.h"

#include <algorithm>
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

void JSONReader::readInPlace(JSONValue& value)
{
    using Kind = JSONValue::Kind;
    switch (value.kind())
    {
    case Kind::Double:
        readNumberInPlace<double>(value);
        break;
    case Kind::Int64:
        readNumberInPlace<Int64>(value);
        break;
    case Kind::UInt64:
        readNumberInPlace<UInt64>(value);
        break;
    case Kind::Bool:
    {
        bool held = value.load<bool>();
        readBool(held);
        value.store(Kind::Bool, held);
        break;
    }
    case Kind::String:
        readString(text_);
        storeText(value);
        break;
    case Kind::Array:
        readArray(value);
        break;
    case Kind::Object:
        readObject(value, false);
        break;
    case Kind::Null:
        readTop(value);
        return;
    }
    finish();
}

void JSONReader::readExisting(JSONValue& value)
{
    if (value.kind() != JSONValue::Kind::Object)
    {
        readInPlace(value);
        return;
    }
    readObject(value, true);
    finish();
}

template <class T> void JSONReader::readNumberInPlace(JSONValue& value)
{
    // a number whose text was handed out lives beside that text
    unsigned char* bytes = value.heap() ? value.load<JSONValue::NumberText*>()->bytes : value.bytes_;
    T held;
    std::memcpy(&held, bytes, sizeof held);
    readNumber(held);
    std::memcpy(bytes, &held, sizeof held);
}

// Moves the string just read into out, which is null or a string.
void JSONReader::storeText(JSONValue& out)
{
    if (out.heap())
        out.release();
    if (text_.size() > 4096)
        // a long text (a verification list) keeps the characters read instead of copying them
        out.store(JSONValue::Kind::String, new std::string(std::move(text_)), true);
    else
        out.makeText(text_.data(), text_.size());
}

// Reads the value that c (peeked, not consumed) starts into the null value out; false if c
// starts no value.
bool JSONReader::readElement(int c, JSONValue& out)
{
    using Kind = JSONValue::Kind;
    if (has(c, Digit) || c == '-')
    {
        switch (numberKind())
        {
        case NumberKind::Double:
        {
            double held = 0;
            readNumber(held);
            out.store(Kind::Double, held);
            break;
        }
        case NumberKind::Signed:
        {
            Int64 held = 0;
            readNumber(held);
            out.store(Kind::Int64, held);
            break;
        }
        case NumberKind::Unsigned:
        {
            UInt64 held = 0;
            readNumber(held);
            out.store(Kind::UInt64, held);
            break;
        }
        }
        return true;
    }
    switch (c)
    {
    case '{':
        out.tag_ = static_cast<unsigned char>(Kind::Object);
        readObject(out, false);
        return true;
    case '[':
        out.tag_ = static_cast<unsigned char>(Kind::Array);
        readArray(out);
        return true;
    case '"':
        readString(text_);
        storeText(out);
        return true;
    case 't':
    case 'f':
    case 'T':
    case 'F':
    {
        bool held = false;
        out.store(Kind::Bool, held);
        readBool(held);
        out.store(Kind::Bool, held);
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

void JSONReader::readObject(JSONValue& object, bool existingOnly)
{
    using Member = JSONValue::Member;
    Nesting nesting(*this);
    skipToOpening('{');
    const std::size_t start = members_.size();
    JSONValue::Members* existing = object.heap() ? object.load<JSONValue::Members*>() : nullptr;
    if (existing && !existingOnly)
    {
        // The members already there come first, so a key they have keeps its value.
        for (Member& member : *existing)
            members_.push_back(std::move(member));
        JSONValue::Members::destroy(existing);
        object.tag_ = static_cast<unsigned char>(JSONValue::Kind::Object);
    }
    std::string key; // empty: no key read yet, so an empty key is not supported
    bool complete = false;
    try
    {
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
                {
                    JSONValue name;
                    name.makeText(key.data(), key.size());
                    members_.push_back(Member{std::move(name), std::move(value)});
                }
                else if (existing)
                {
                    // A member the object lacks is read and dropped, so the scan resumes at the next key.
                    Member* found =
                        std::lower_bound(existing->begin(), existing->end(), std::string_view(key),
                                         [](const Member& m, std::string_view k) { return m.name() < k; });
                    if (found != existing->end() && found->name() == key)
                        found->value = std::move(value);
                }
                key.clear();
            }
            else if (c >= 0)
                ++cur_;
            if (atEnd_ || complete)
                break;
        }
    }
    catch (...)
    {
        if (!existingOnly)
            finishObject(object, start); // what was read stays, as it always has
        throw;
    }
    if (!existingOnly)
        finishObject(object, start);
}

// Gives object the members collected from start on, in key order; of a repeated key the first stays.
void JSONReader::finishObject(JSONValue& object, std::size_t start)
{
    using Member = JSONValue::Member;
    using Members = JSONValue::Members;
    const std::size_t count = members_.size() - start;
    if (count == 0)
        return;
    Member* const first = members_.data() + start;
    std::size_t i = 1;
    while (i < count && first[i - 1].name() < first[i].name())
        ++i;
    Members* block;
    if (i == count)
    {
        block = Members::make(count);
        for (std::size_t k = 0; k < count; ++k)
            block->append(std::move(first[k]));
    }
    else
    {
        order_.resize(count);
        for (std::size_t k = 0; k < count; ++k)
            order_[k] = k;
        std::sort(order_.begin(), order_.end(),
                  [first](std::size_t a, std::size_t b)
                  {
                      const int c = first[a].name().compare(first[b].name());
                      return c < 0 || (c == 0 && a < b);
                  });
        std::size_t unique = 1;
        for (std::size_t k = 1; k < count; ++k)
            unique += first[order_[k]].name() != first[order_[k - 1]].name();
        block = Members::make(unique);
        for (std::size_t k = 0; k < count; ++k)
        {
            Member& member = first[order_[k]];
            if (block->size() == 0 || block->end()[-1].name() != member.name())
                block->append(std::move(member));
        }
    }
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
    object.store(JSONValue::Kind::Object, block, true);
}

void JSONReader::readArray(JSONValue& array)
{
    Nesting nesting(*this);
    skipToOpening('[');
    const std::size_t start = elements_.size();
    if (array.heap())
    {
        // Reading into an array appends to what it holds.
        JSONValue::Elements* existing = array.load<JSONValue::Elements*>();
        for (JSONValue& element : *existing)
            elements_.push_back(std::move(element));
        JSONValue::Elements::destroy(existing);
        array.tag_ = static_cast<unsigned char>(JSONValue::Kind::Array);
    }
    JSONValue element;
    bool pending = false;
    try
    {
        for (;;)
        {
            int c = peek();
            bool wasNull = false;
            if (has(c, StartsValue))
            {
                wasNull = c == 'n' || c == 'N';
                pending = true;
                readElement(c, element);
                elements_.push_back(std::move(element));
                pending = false;
            }
            if (!wasNull)
                c = take(); // the separator after a value, or the character that starts none
            if (c == ']' || atEnd_)
                break;
        }
    }
    catch (...)
    {
        if (pending) // the element being read stays too
            elements_.push_back(std::move(element));
        finishArray(array, start);
        throw;
    }
    finishArray(array, start);
}

// Gives array the elements collected from start on.
void JSONReader::finishArray(JSONValue& array, std::size_t start)
{
    const std::size_t count = elements_.size() - start;
    if (count == 0)
        return;
    JSONValue::Elements* block = JSONValue::Elements::make(count);
    for (auto it = elements_.begin() + static_cast<std::ptrdiff_t>(start); it != elements_.end(); ++it)
        block->append(std::move(*it));
    elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(start), elements_.end());
    array.store(JSONValue::Kind::Array, block, true);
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
