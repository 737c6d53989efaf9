/*
 * Implements the out-of-line parts of JSONValue: conversion of the held kind to C++ types,
 * building text, array and object payloads, copying, moving and releasing, keyed and indexed
 * access, and stream input and output. A conversion starts in as<T>(), which calls one toX method;
 * that method passes visit a lambda, visit hands the lambda the held double, integer, bool, text
 * or a Container marker, and the lambda picks one row of toIntegral, toFloating or toByte. The
 * onHeap bit of tag_ says whether bytes_ holds an owned pointer, and release frees it according to
 * the kind. Object members stay sorted by name in one block, so lookups are binary searches and
 * set must keep that order when it inserts or grows. Reading hands the stream to JSONReader,
 * choosing a whole-value read or an update depending on whether the target is null.
 */
#include "JSONValue.h"

#include "JSONReader.h"
#include "JSONStorage.h"
#include "JSONWriter.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace ZTKUtility
{

namespace
{

// True only for the two integer kinds, which every conversion row passes straight to a cast.
template <class T> constexpr bool isInteger = std::is_same_v<T, Int64> || std::is_same_v<T, UInt64>;

// Out-of-range double to integer casts are undefined behaviour; saturate instead and map NaN to 0.
std::int32_t truncate32(double d)
{
    // NaN must be caught first: every comparison with NaN is false, so it would otherwise reach
    // the cast.
    if (std::isnan(d))
        return 0;
    // Anything above -(2^31)-1 truncates into range, e.g. -2147483648.5 becomes -2147483648, so
    // only values at or below it saturate.
    if (d <= -2147483649.0)
        return std::numeric_limits<std::int32_t>::min();
    // 2^31: every double below it truncates to at most 2147483647.
    if (d >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(d);
}

// Same scheme for 64 bits. -2^63 converts exactly, so only values strictly below it saturate, and
// values from 2^63 upward saturate to the maximum.
std::int64_t truncate64(double d)
{
    if (std::isnan(d))
        return 0;
    if (d < -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(d);
}

// At or above 2^64 saturates; [2^63, 2^64) fits unsigned 64 and casts directly; anything lower
// goes through the signed conversion, so -1.0 becomes -1 and then 0xFFFFFFFFFFFFFFFF, and a value
// below -2^63 becomes 2^63.
std::uint64_t truncateUnsigned64(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    if (d >= 9223372036854775808.0)
        return static_cast<std::uint64_t>(d);
    return static_cast<std::uint64_t>(truncate64(d));
}

// A finite magnitude above FLT_MAX becomes an infinity of the same sign, e.g. 1e39 gives +inf, so
// the cast below only sees values a float can hold. Infinities and NaN pass to the cast unchanged.
float roundToFloat(double d)
{
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// The standard library's own exceptions, with the texts callers were written against.
template <class F> auto fromText(const char* name, F convert) -> decltype(convert())
{
    // A std::invalid_argument or std::out_of_range from the conversion is replaced by a new one of
    // the same type whose text names the function, e.g. "invalid stoi argument". Any other
    // exception passes through untouched.
    try
    {
        return convert();
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument(std::string("invalid ") + name + " argument");
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range(std::string(name) + " argument out of range");
    }
}

// Each of these wraps one std::sto* call and passes fromText the matching name.
int textToInt(const std::string& s)
{
    return fromText("stoi", [&] { return std::stoi(s); });
}
long textToLong(const std::string& s)
{
    return fromText("stol", [&] { return std::stol(s); });
}
long long textToInt64(const std::string& s)
{
    return fromText("stoll", [&] { return std::stoll(s); });
}
unsigned long textToULong(const std::string& s)
{
    return fromText("stoul", [&] { return std::stoul(s); });
}
unsigned long long textToUInt64(const std::string& s)
{
    return fromText("stoull", [&] { return std::stoull(s); });
}

// std::stoul with the 32-bit unsigned long it had where this library began: a larger magnitude
// is out of range rather than silently cut to its low bits.
std::uint32_t textToUInt32(const std::string& s)
{
    // Invalid text and overflow of unsigned long are rejected here, with the stoul texts.
    // std::stoul accepts a leading minus and returns the negated value modulo 2^64.
    const unsigned long value = textToULong(s);
    std::size_t i = 0;
    // The same leading white space that stoul skips is skipped here, so " -5" is seen as negative.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    const bool negative = i < s.size() && s[i] == '-';
    // Undoes the negation: for "-1" value is ULONG_MAX and magnitude is 1. So "-1" passes and
    // yields 0xFFFFFFFF, while "4294967296" or "-4294967296" exceeds the limit and throws.
    const unsigned long magnitude = negative ? 0 - value : value;
    if (magnitude > 0xFFFFFFFFul)
        throw std::out_of_range("stoul argument out of range");
    return static_cast<std::uint32_t>(value);
}

float textToFloat(const std::string& s)
{
    return fromText("stof", [&] { return std::stof(s); });
}
double textToDouble(const std::string& s)
{
    return fromText("stod", [&] { return std::stod(s); });
}

std::string fixedText(double d)
{
    char buffer[64];
    // "%f" prints six decimals and every integer digit, so 1e70 needs 78 characters. snprintf
    // returns the full length even when the buffer is too small.
    const int n = std::snprintf(buffer, sizeof buffer, "%f", d);
    if (n < static_cast<int>(sizeof buffer))
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n), '\0');
    // The second call writes into a string of exactly that length. The size passed is one larger
    // so the terminating NUL lands on the string's own terminator.
    std::snprintf(text.data(), text.size() + 1, "%f", d);
    return text;
}

template <class T> std::string integerText(T value)
{
    char buffer[64];
    // At most 20 digits and a sign, so 64 bytes always suffice here.
    const int n = std::is_same_v<T, Int64>
                      ? std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value))
                      : std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    return std::string(buffer, static_cast<std::size_t>(n));
}

// One row of the conversion table for an integer target R.
template <class R, class T, class FromDouble, class FromString>
R toIntegral(const T& held, FromDouble fromDouble, FromString fromString)
{
    // Doubles saturate to the helper's 32- or 64-bit range, not to R's, and then narrow in the
    // cast: toShort of 70000.0 gets 70000 from truncate32 before the cast to short. Integers cast
    // directly, bool gives 1 or 0, text is parsed, and a container throws.
    if constexpr (std::is_same_v<T, double>)
        return static_cast<R>(fromDouble(held));
    else if constexpr (isInteger<T>)
        return static_cast<R>(held);
    else if constexpr (std::is_same_v<T, bool>)
        return held ? 1 : 0;
    else if constexpr (std::is_same_v<T, std::string>)
        return static_cast<R>(fromString(held));
    else
    {
        (void)held;
        throw JSONBadCast();
    }
}

template <class R, class T> R toFloating(const T& held)
{
    // A float from text uses std::stof rather than narrowing a double, so "1e39" raises "stof
    // argument out of range". A long double from text is parsed at double precision.
    if constexpr (std::is_same_v<T, double>)
        return std::is_same_v<R, float> ? roundToFloat(held) : static_cast<R>(held);
    else if constexpr (isInteger<T>)
        return static_cast<R>(held);
    else if constexpr (std::is_same_v<T, bool>)
        return held ? R(1) : R(0);
    else if constexpr (std::is_same_v<T, std::string>)
        return std::is_same_v<R, float> ? textToFloat(held) : static_cast<R>(textToDouble(held));
    else
    {
        (void)held;
        throw JSONBadCast();
    }
}

template <class R, class T> R toByte(const T& held)
{
    // Only numbers convert to the char types, and bool and text throw. A double is truncated to 32
    // bits and then keeps its low byte: 300.0 gives 300, then 44; -1.0 gives 255.
    if constexpr (std::is_same_v<T, double>)
        return static_cast<R>(static_cast<unsigned char>(truncate32(held)));
    else if constexpr (isInteger<T>)
        return static_cast<R>(static_cast<unsigned char>(held));
    else
    {
        (void)held;
        throw JSONBadCast();
    }
}

} // namespace

// ---- conversions ----

namespace
{
// What the conversions see of an array or an object: no number, no text.
struct Container
{
};
} // namespace

// Calls f with the held number, bool or text (std::string), or a Container; null is a bad cast.
template <class F> decltype(auto) JSONValue::visit(F&& f) const
{
    // A number is read from bytes_ or, once toCString has cached its text, from the NumberText box
    // that holds the same eight bytes. memcpy avoids aliasing and alignment problems. A short
    // string is copied out as a std::string, so the lambdas only ever receive std::string for
    // text.
    switch (kind())
    {
    case Kind::Double:
    case Kind::Int64:
    case Kind::UInt64:
    {
        const unsigned char* number = heap() ? load<NumberText*>()->bytes : bytes_;
        if (kind() == Kind::Double)
        {
            double d;
            std::memcpy(&d, number, sizeof d);
            return f(d);
        }
        if (kind() == Kind::Int64)
        {
            Int64 i;
            std::memcpy(&i, number, sizeof i);
            return f(i);
        }
        UInt64 u;
        std::memcpy(&u, number, sizeof u);
        return f(u);
    }
    case Kind::Bool:
        return f(load<bool>());
    case Kind::String:
        if (heap())
            return f(*load<const std::string*>());
        return f(std::string(text()));
    case Kind::Array:
    case Kind::Object:
        // Arrays and objects reach the lambda as an empty marker so that each conversion can
        // reject them with its own throw.
        return f(Container());
    case Kind::Null:
        break;
    }
    // Null falls out of the switch to here.
    throw JSONBadCast();
}

bool JSONValue::toBool() const
{
    // Text is judged by length alone, so "false" and "0" are true. A container is true when it has
    // any member or element, and a NaN double is true because NaN != 0.
    switch (kind())
    {
    case Kind::String:
        return !text().empty();
    case Kind::Array:
    case Kind::Object:
        return size() != 0;
    default:
        return visit(
            [](const auto& held) -> bool
            {
                using T = std::decay_t<decltype(held)>;
                if constexpr (std::is_same_v<T, double>)
                    return held != 0.0;
                else if constexpr (std::is_same_v<T, bool> || isInteger<T>)
                    return held != 0;
                else
                    throw JSONBadCast();
            });
    }
}

char JSONValue::toChar() const
{
    return visit([](const auto& held) { return toByte<char>(held); });
}
unsigned char JSONValue::toUChar() const
{
    return visit([](const auto& held) { return toByte<unsigned char>(held); });
}

short JSONValue::toShort() const
{
    return visit([](const auto& held) { return toIntegral<short>(held, truncate32, textToInt); });
}

int JSONValue::toInt() const
{
    return visit([](const auto& held) { return toIntegral<int>(held, truncate32, textToInt); });
}

// sizeof(long) picks, at compile time, between 32- and 64-bit saturation for doubles.
long JSONValue::toLong() const
{
    if constexpr (sizeof(long) == 4)
        return visit([](const auto& held) { return toIntegral<long>(held, truncate32, textToLong); });
    else
        return visit([](const auto& held) { return toIntegral<long>(held, truncate64, textToLong); });
}

long long JSONValue::toInt64() const
{
    return visit([](const auto& held) { return toIntegral<long long>(held, truncate64, textToInt64); });
}

unsigned short JSONValue::toUShort() const
{
    // Text goes through the 32-bit unsigned parser, so "-1" yields 0xFFFFFFFF and then 0xFFFF
    // after the cast.
    return visit([](const auto& held) { return toIntegral<unsigned short>(held, truncate32, textToUInt32); });
}

unsigned int JSONValue::toUInt() const
{
    // Doubles truncate at 64 bits so that 3e9 survives as 3000000000. The cast then keeps the low
    // 32 bits, so -1.0 gives 0xFFFFFFFF.
    return visit([](const auto& held) { return toIntegral<unsigned int>(held, truncate64, textToUInt32); });
}

unsigned long JSONValue::toULong() const
{
    // With a 64-bit long, doubles convert like toUInt64 and text goes through std::stoul
    // unchanged.
    if constexpr (sizeof(long) == 4)
        return visit([](const auto& held)
                     { return toIntegral<unsigned long>(held, truncate64, textToUInt32); });
    else
        return visit([](const auto& held)
                     { return toIntegral<unsigned long>(held, truncateUnsigned64, textToULong); });
}

unsigned long long JSONValue::toUInt64() const
{
    return visit([](const auto& held)
                 { return toIntegral<unsigned long long>(held, truncateUnsigned64, textToUInt64); });
}

float JSONValue::toFloat() const
{
    return visit([](const auto& held) { return toFloating<float>(held); });
}
double JSONValue::toDouble() const
{
    return visit([](const auto& held) { return toFloating<double>(held); });
}
long double JSONValue::toLongDouble() const
{
    return visit([](const auto& held) { return toFloating<long double>(held); });
}

std::string JSONValue::toString() const
{
    // Doubles use "%f", so 0.1 gives "0.100000" and 1e-7 gives "0.000000". Integers print exactly,
    // while bool and containers throw.
    return visit(
        [](const auto& held) -> std::string
        {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, double>)
                return fixedText(held);
            else if constexpr (isInteger<T>)
                return integerText(held);
            else if constexpr (std::is_same_v<T, std::string>)
                return held;
            else
                throw JSONBadCast();
        });
}

const char* JSONValue::toCString() const
{
    switch (kind())
    {
    case Kind::String:
        // An inline string already carries its NUL right after the characters, so its bytes serve
        // directly.
        return heap() ? load<const std::string*>()->c_str() : reinterpret_cast<const char*>(bytes_);
    case Kind::Double:
    case Kind::Int64:
    case Kind::UInt64:
    {
        // The text must outlive the call, so the number moves next to it; the value is unchanged.
        std::string text = toString();
        // An inline number moves into a NumberText box holding its eight bytes and the text. The
        // const_cast lets a const conversion change the value's representation but not its kind or
        // number, and an allocation failure leaves it untouched.
        if (!heap())
        {
            auto* boxed = new NumberText{{}, std::move(text)};
            std::memcpy(boxed->bytes, bytes_, sizeof boxed->bytes);
            auto& self = const_cast<JSONValue&>(*this);
            self.store(kind(), boxed, true);
            return boxed->text.c_str();
        }
        // An already boxed number has its text replaced, so a pointer returned by an earlier call
        // no longer points at live text.
        NumberText* boxed = load<NumberText*>();
        boxed->text = std::move(text);
        return boxed->text.c_str();
    }
    default:
        throw JSONBadCast();
    }
}

JSONValue::Array JSONValue::toArray() const
{
    if (kind() != Kind::Array)
        throw JSONBadCast();
    // An empty array owns no block, which is why no heap bit reads as zero elements.
    if (!heap())
        return Array();
    const Elements* elements = load<const Elements*>();
    return Array(elements->begin(), elements->end());
}

JSONValue::Object JSONValue::toObject() const
{
    if (kind() != Kind::Object)
        throw JSONBadCast();
    Object members;
    if (heap())
        for (const Member& member : *load<const Members*>())
            members.emplace_hint(members.end(), std::string(member.name()), member.value);
    return members;
}

// ---- making, copying and releasing ----

void JSONValue::makeText(const char* text, std::size_t length)
{
    // Up to 13 characters stay inline: the characters from bytes_[0], a NUL after them, and the
    // length in bytes_[14]. "hello" puts its NUL at 5 and 5 in bytes_[14], while 14 characters or
    // more go to a heap std::string.
    if (length <= shortTextMax)
    {
        std::memcpy(bytes_, text, length);
        bytes_[length] = 0;
        bytes_[shortTextMax + 1] = static_cast<unsigned char>(length);
        tag_ = static_cast<unsigned char>(Kind::String);
    }
    else
        store(Kind::String, new std::string(text, length), true);
}

void JSONValue::makeArray(const Array& elements)
{
    // An empty container sets only the tag and allocates nothing; the readers treat a missing heap
    // bit as empty.
    if (elements.empty())
    {
        tag_ = static_cast<unsigned char>(Kind::Array);
        return;
    }
    Elements* block = Elements::make(elements.size());
    try
    {
        for (const JSONValue& element : elements)
            block->append(element);
    }
    catch (...)
    {
        Elements::destroy(block);
        throw;
    }
    store(Kind::Array, block, true);
}

void JSONValue::makeObject(const Object& members)
{
    if (members.empty())
    {
        tag_ = static_cast<unsigned char>(Kind::Object);
        return;
    }
    Members* block = Members::make(members.size());
    try
    {
        // The map yields keys in ascending order, so the block comes out sorted as the lookups
        // require. Each key is stored as a string JSONValue.
        for (const auto& member : members)
            block->append(JSONValue(member.first), member.second);
    }
    catch (...)
    {
        Members::destroy(block);
        throw;
    }
    store(Kind::Object, block, true);
}

JSONValue::JSONValue(const JSONValue& other)
{
    // Inline values, short strings included, copy bytewise.
    if (!other.heap())
    {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        tag_ = other.tag_;
        return;
    }
    switch (other.kind())
    {
    case Kind::String:
        store(Kind::String, new std::string(*other.load<const std::string*>()), true);
        break;
    case Kind::Array:
        store(Kind::Array, Elements::copyOf(*other.load<const Elements*>()), true);
        break;
    case Kind::Object:
        store(Kind::Object, Members::copyOf(*other.load<const Members*>()), true);
        break;
    // The cached text is dropped, so the copy holds its number inline.
    default: // a number with its text: the copy is the number alone
        std::memcpy(bytes_, other.load<const NumberText*>()->bytes, 8);
        tag_ = static_cast<unsigned char>(other.kind());
        break;
    }
}

void JSONValue::release() noexcept
{
    // Called only with the heap bit set, so the default branch can only be a number boxed by
    // toCString. Resetting tag_ leaves the value null.
    switch (kind())
    {
    case Kind::String:
        delete load<std::string*>();
        break;
    case Kind::Array:
        Elements::destroy(load<Elements*>());
        break;
    case Kind::Object:
        Members::destroy(load<Members*>());
        break;
    default:
        delete load<NumberText*>();
        break;
    }
    tag_ = 0;
}

JSONValue& JSONValue::operator=(const JSONValue& other)
{
    // Copy before releasing: other may live inside the tree this value owns.
    JSONValue copy(other);
    *this = std::move(copy);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept
{
    if (this != &other)
    {
        // Take other's contents first: other may live inside the tree this value owns.
        JSONValue taken(std::move(other));
        if (heap())
            release();
        std::memcpy(bytes_, taken.bytes_, sizeof bytes_);
        tag_ = taken.tag_;
        // taken no longer owns anything, so its destructor frees nothing.
        taken.tag_ = 0;
    }
    return *this;
}

const std::type_info& JSONValue::type() const noexcept
{
    switch (kind())
    {
    case Kind::Bool:
        return typeid(bool);
    case Kind::Double:
        return typeid(double);
    case Kind::Int64:
        // Int64 is long long, so this is typeid(long long).
        return typeid(Int64);
    case Kind::UInt64:
        return typeid(UInt64);
    case Kind::String:
        return typeid(std::string);
    case Kind::Array:
        return typeid(Array);
    case Kind::Object:
        return typeid(Object);
    case Kind::Null:
        break;
    }
    return typeid(void);
}

// ---- objects and arrays ----

namespace
{

template <class M> M* findMember(M* first, M* last, std::string_view key)
{
    // Binary search over members sorted by name. The result is nullptr when the range is empty or
    // the name is absent.
    M* it = std::lower_bound(first, last, key,
                             [](const auto& member, std::string_view k) { return member.name() < k; });
    return it != last && it->name() == key ? it : nullptr;
}

} // namespace

const JSONValue& JSONValue::operator[](const std::string& key) const
{
    // A non-object is a bad type, while an absent key, or an empty object with no block, is not
    // found.
    if (kind() != Kind::Object)
        throw JSONBadType();
    if (heap())
    {
        const Members* members = load<const Members*>();
        if (const Member* found = findMember(members->begin(), members->end(), key))
            return found->value;
    }
    throw JSONNotFound();
}

const JSONValue& JSONValue::operator[](const char* key) const
{
    // A null pointer looks up the empty key.
    return (*this)[std::string(key ? key : "")];
}

bool JSONValue::contains(const std::string& key) const
{
    if (kind() != Kind::Object)
        throw JSONBadType();
    if (!heap())
        return false;
    const Members* members = load<const Members*>();
    return findMember(members->begin(), members->end(), key) != nullptr;
}

bool JSONValue::get(const std::string& key, JSONValue& out) const
{
    if (kind() != Kind::Object)
        throw JSONBadType();
    if (!heap())
        return false;
    const Members* members = load<const Members*>();
    const Member* found = findMember(members->begin(), members->end(), key);
    if (!found)
        return false;
    // out changes only on a hit; on a miss it keeps its old value.
    out = found->value;
    return true;
}

void JSONValue::set(const std::string& key, const JSONValue& value)
{
    // A null value becomes an empty object with no block, so the first member takes the growth
    // path below.
    if (isNull())
        tag_ = static_cast<unsigned char>(Kind::Object);
    else if (kind() != Kind::Object)
        throw JSONBadType();
    // Copy first: value may be the very member that is about to be replaced.
    JSONValue copy(value);
    Members* members = heap() ? load<Members*>() : nullptr;
    if (members)
    {
        // The position is where the key is, or where it would be inserted to keep the order.
        Member* position =
            std::lower_bound(members->begin(), members->end(), std::string_view(key),
                             [](const Member& member, std::string_view k) { return member.name() < k; });
        if (position != members->end() && position->name() == key)
        {
            position->value = std::move(copy);
            return;
        }
        if (members->size() < members->capacity())
        {
            // Spare capacity lets the member be inserted in place without a new block.
            members->insert(position, JSONValue(key), std::move(copy));
            return;
        }
    }
    const std::size_t size = members ? members->size() : 0;
    // Grow into a new block, the new member in its place among the old ones.
    Members* grown = Members::make(size < 2 ? 4 : 2 * size);
    // The position is found in the old block, before its members move out.
    Member* position =
        members ? std::lower_bound(members->begin(), members->end(), std::string_view(key),
                                   [](const Member& member, std::string_view k) { return member.name() < k; })
                : nullptr;
    try
    {
        // Building the key may allocate and throw. It happens while the old block is untouched, so
        // a failure leaves this object as it was.
        grown->append(JSONValue(key), std::move(copy));
    }
    catch (...)
    {
        Members::destroy(grown);
        throw;
    }
    if (members)
    {
        // Nothing below throws: the new member goes first, then a rotation puts it in its place.
        for (Member& member : *members)
            grown->append(std::move(member));
        // offset counts the old members whose names sort before the key. For old a, c, d and new b
        // it is 1: [b, a, c, d] rotates to [a, b, c, d].
        const std::size_t offset = static_cast<std::size_t>(position - members->begin());
        std::rotate(grown->begin(), grown->begin() + 1, grown->begin() + 1 + offset);
        Members::destroy(members);
    }
    store(Kind::Object, grown, true);
}

JSONValue& JSONValue::operator[](std::size_t index)
{
    if (kind() != Kind::Array)
        throw JSONBadType();
    // An array with no block is empty, so any index is not found.
    if (!heap() || index >= load<Elements*>()->size())
        throw JSONNotFound();
    return load<Elements*>()->begin()[index];
}

const JSONValue& JSONValue::operator[](std::size_t index) const
{
    // The non-const overload does not modify the value, so casting away const here changes
    // nothing.
    return const_cast<JSONValue&>(*this)[index];
}

void JSONValue::rejectNegativeIndex() const
{
    // Checked first so that v[-1] on an object throws JSONBadType, as v[0] would.
    if (kind() != Kind::Array) // a non-array is a bad type before it is a bad index
        throw JSONBadType();
    throw JSONNotFound();
}

std::size_t JSONValue::size() const
{
    if (kind() != Kind::Array && kind() != Kind::Object)
        throw JSONBadType();
    if (!heap())
        return 0;
    return kind() == Kind::Array ? load<const Elements*>()->size() : load<const Members*>()->size();
}

// ---- text ----

void JSONValue::readExisting(std::istream& in)
{
    // A null target reads a whole value; any other target is updated from the text, as
    // readExisting's declaration describes.
    if (!in.good())
        throw JSONBadStream();
    JSONReader reader(in);
    if (isNull())
        reader.readTop(*this);
    else
        reader.readExisting(*this);
}

std::istream& operator>>(std::istream& in, JSONValue& value)
{
    if (!in.good())
        throw JSONBadStream();
    JSONReader reader(in);
    // Same split as readExisting, but a non-null target goes to the reader's in-place read.
    if (value.isNull())
        reader.readTop(value);
    else
        reader.readInPlace(value);
    return in;
}

std::ostream& operator<<(std::ostream& out, const JSONValue& value)
{
    JSONWriter::write(out, value);
    return out;
}

} // namespace ZTKUtility
