#include "JSONValue.h"

#include "JSONReader.h"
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

template <class T> constexpr bool isInteger = std::is_same_v<T, Int64> || std::is_same_v<T, UInt64>;
template <class T>
constexpr bool isContainer = std::is_same_v<T, JSONValue::Array> || std::is_same_v<T, JSONValue::Object> ||
                             std::is_same_v<T, std::string>;

// Out-of-range double to integer casts are undefined behaviour; saturate instead and map NaN to 0.
std::int32_t truncate32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= -2147483649.0)
        return std::numeric_limits<std::int32_t>::min();
    if (d >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(d);
}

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

float roundToFloat(double d)
{
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// The standard library's own exceptions, with the texts callers were written against.
template <class F> auto fromText(const char* name, F convert) -> decltype(convert())
{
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
    const unsigned long value = textToULong(s);
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    const bool negative = i < s.size() && s[i] == '-';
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
    const int n = std::snprintf(buffer, sizeof buffer, "%f", d);
    if (n < static_cast<int>(sizeof buffer))
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", d);
    return text;
}

template <class T> std::string integerText(T value)
{
    char buffer[64];
    const int n = std::is_same_v<T, Int64>
                      ? std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value))
                      : std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
    return std::string(buffer, static_cast<std::size_t>(n));
}

// One row of the conversion table for an integer target R.
template <class R, class T, class FromDouble, class FromString>
R toIntegral(const T& held, FromDouble fromDouble, FromString fromString)
{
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

// ---- placeholder defaults: every conversion a holder does not offer is a bad cast ----

bool JSONValue::placeholder::toBool() const
{
    throw JSONBadCast();
}
char JSONValue::placeholder::toChar() const
{
    throw JSONBadCast();
}
short JSONValue::placeholder::toShort() const
{
    throw JSONBadCast();
}
int JSONValue::placeholder::toInt() const
{
    throw JSONBadCast();
}
long JSONValue::placeholder::toLong() const
{
    throw JSONBadCast();
}
long long JSONValue::placeholder::toInt64() const
{
    throw JSONBadCast();
}
float JSONValue::placeholder::toFloat() const
{
    throw JSONBadCast();
}
double JSONValue::placeholder::toDouble() const
{
    throw JSONBadCast();
}
long double JSONValue::placeholder::toLongDouble() const
{
    throw JSONBadCast();
}
unsigned char JSONValue::placeholder::toUChar() const
{
    throw JSONBadCast();
}
unsigned short JSONValue::placeholder::toUShort() const
{
    throw JSONBadCast();
}
unsigned int JSONValue::placeholder::toUInt() const
{
    throw JSONBadCast();
}
unsigned long JSONValue::placeholder::toULong() const
{
    throw JSONBadCast();
}
unsigned long long JSONValue::placeholder::toUInt64() const
{
    throw JSONBadCast();
}
const char* JSONValue::placeholder::toCString() const
{
    throw JSONBadCast();
}
std::string JSONValue::placeholder::toString() const
{
    throw JSONBadCast();
}
JSONValue::Array JSONValue::placeholder::toArray() const
{
    throw JSONBadCast();
}
JSONValue::Object JSONValue::placeholder::toObject() const
{
    throw JSONBadCast();
}

// ---- holder conversions ----

template <class T> bool JSONValue::holder<T>::toBool() const
{
    if constexpr (isContainer<T>)
        return !held.empty();
    else if constexpr (std::is_same_v<T, double>)
        return held != 0.0;
    else
        return held != 0;
}

template <class T> char JSONValue::holder<T>::toChar() const
{
    return toByte<char>(held);
}
template <class T> unsigned char JSONValue::holder<T>::toUChar() const
{
    return toByte<unsigned char>(held);
}

template <class T> short JSONValue::holder<T>::toShort() const
{
    return toIntegral<short>(held, truncate32, textToInt);
}

template <class T> int JSONValue::holder<T>::toInt() const
{
    return toIntegral<int>(held, truncate32, textToInt);
}

template <class T> long JSONValue::holder<T>::toLong() const
{
    if constexpr (sizeof(long) == 4)
        return toIntegral<long>(held, truncate32, textToLong);
    else
        return toIntegral<long>(held, truncate64, textToLong);
}

template <class T> long long JSONValue::holder<T>::toInt64() const
{
    return toIntegral<long long>(held, truncate64, textToInt64);
}

template <class T> unsigned short JSONValue::holder<T>::toUShort() const
{
    return toIntegral<unsigned short>(held, truncate32, textToUInt32);
}

template <class T> unsigned int JSONValue::holder<T>::toUInt() const
{
    return toIntegral<unsigned int>(held, truncate64, textToUInt32);
}

template <class T> unsigned long JSONValue::holder<T>::toULong() const
{
    if constexpr (sizeof(long) == 4)
        return toIntegral<unsigned long>(held, truncate64, textToUInt32);
    else
        return toIntegral<unsigned long>(held, truncateUnsigned64, textToULong);
}

template <class T> unsigned long long JSONValue::holder<T>::toUInt64() const
{
    return toIntegral<unsigned long long>(held, truncateUnsigned64, textToUInt64);
}

template <class T> float JSONValue::holder<T>::toFloat() const
{
    return toFloating<float>(held);
}
template <class T> double JSONValue::holder<T>::toDouble() const
{
    return toFloating<double>(held);
}
template <class T> long double JSONValue::holder<T>::toLongDouble() const
{
    return toFloating<long double>(held);
}

template <class T> std::string JSONValue::holder<T>::toString() const
{
    if constexpr (std::is_same_v<T, double>)
        return fixedText(held);
    else if constexpr (isInteger<T>)
        return integerText(held);
    else if constexpr (std::is_same_v<T, std::string>)
        return held;
    else
        throw JSONBadCast();
}

template <class T> const char* JSONValue::holder<T>::toCString() const
{
    if constexpr (std::is_same_v<T, std::string>)
        return held.c_str();
    else if constexpr (std::is_same_v<T, double> || isInteger<T>)
    {
        if (!this->text)
            this->text = std::make_unique<std::string>();
        *this->text = toString();
        return this->text->c_str();
    }
    else
        throw JSONBadCast();
}

template <class T> JSONValue::Array JSONValue::holder<T>::toArray() const
{
    if constexpr (std::is_same_v<T, Array>)
        return held;
    else
        throw JSONBadCast();
}

template <class T> JSONValue::Object JSONValue::holder<T>::toObject() const
{
    if constexpr (std::is_same_v<T, Object>)
        return held;
    else
        throw JSONBadCast();
}

// ---- holder text ----

template <class T> void JSONValue::holder<T>::read(std::istream& in)
{
    JSONReader reader(in);
    reader.readHeld(held);
}

template <class T> void JSONValue::holder<T>::readExisting(std::istream& in)
{
    JSONReader reader(in);
    if constexpr (std::is_same_v<T, Object>)
        reader.readExistingObject(held);
    else
        reader.readHeld(held);
}

template <class T> void JSONValue::holder<T>::write(std::ostream& out) const
{
    JSONWriter::write(out, held);
}

template class JSONValue::holder<double>;
template class JSONValue::holder<Int64>;
template class JSONValue::holder<UInt64>;
template class JSONValue::holder<bool>;
template class JSONValue::holder<std::string>;
template class JSONValue::holder<JSONValue::Array>;
template class JSONValue::holder<JSONValue::Object>;

// ---- JSONValue ----

JSONValue::JSONValue(const JSONValue& other) : content_(other.content_ ? other.content_->clone() : nullptr) {}

JSONValue& JSONValue::operator=(const JSONValue& other)
{
    // Clone before releasing: other may live inside the tree this value owns.
    placeholder* copy = other.content_ ? other.content_->clone() : nullptr;
    delete content_;
    content_ = copy;
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept
{
    if (this != &other)
    {
        placeholder* taken = std::exchange(other.content_, nullptr);
        delete content_;
        content_ = taken;
    }
    return *this;
}

JSONValue::~JSONValue()
{
    delete content_;
}

const std::type_info& JSONValue::type() const noexcept
{
    return content_ ? content_->type() : typeid(void);
}

const JSONValue::placeholder& JSONValue::content() const
{
    if (!content_)
        throw JSONBadCast();
    return *content_;
}

const JSONValue::Object& JSONValue::object() const
{
    if (!is<Object>())
        throw JSONBadType();
    return static_cast<const holder<Object>*>(content_)->held;
}

const JSONValue::Array& JSONValue::array() const
{
    if (!is<Array>())
        throw JSONBadType();
    return static_cast<const holder<Array>*>(content_)->held;
}

JSONValue::Array& JSONValue::array()
{
    if (!is<Array>())
        throw JSONBadType();
    return static_cast<holder<Array>*>(content_)->held;
}

const JSONValue& JSONValue::operator[](const std::string& key) const
{
    const Object& members = object();
    const auto it = members.find(key);
    if (it == members.end())
        throw JSONNotFound();
    return it->second;
}

const JSONValue& JSONValue::operator[](const char* key) const
{
    return (*this)[std::string(key ? key : "")];
}

bool JSONValue::contains(const std::string& key) const
{
    return object().count(key) != 0;
}

bool JSONValue::get(const std::string& key, JSONValue& out) const
{
    const Object& members = object();
    const auto it = members.find(key);
    if (it == members.end())
        return false;
    out = it->second;
    return true;
}

void JSONValue::set(const std::string& key, const JSONValue& value)
{
    if (!content_)
        content_ = new holder<Object>();
    else if (!is<Object>())
        throw JSONBadType();
    // Copy first: value may be the very member that is about to be replaced.
    JSONValue copy(value);
    Object& members = static_cast<holder<Object>*>(content_)->held;
    members.erase(key);
    members.emplace(key, std::move(copy));
}

JSONValue& JSONValue::operator[](std::size_t index)
{
    Array& elements = array();
    if (index >= elements.size())
        throw JSONNotFound();
    return elements[index];
}

const JSONValue& JSONValue::operator[](std::size_t index) const
{
    const Array& elements = array();
    if (index >= elements.size())
        throw JSONNotFound();
    return elements[index];
}

void JSONValue::rejectNegativeIndex() const
{
    array(); // a non-array is a bad type before it is a bad index
    throw JSONNotFound();
}

std::size_t JSONValue::size() const
{
    if (is<Array>())
        return static_cast<const holder<Array>*>(content_)->held.size();
    if (is<Object>())
        return static_cast<const holder<Object>*>(content_)->held.size();
    throw JSONBadType();
}

void JSONValue::readExisting(std::istream& in)
{
    if (!in.good())
        throw JSONBadStream();
    if (content_)
        content_->readExisting(in);
    else
        in >> *this;
}

std::istream& operator>>(std::istream& in, JSONValue& value)
{
    if (!in.good())
        throw JSONBadStream();
    if (value.content_)
    {
        value.content_->read(in);
        return in;
    }
    JSONReader reader(in);
    reader.readTop(value);
    return in;
}

std::ostream& operator<<(std::ostream& out, const JSONValue& value)
{
    JSONWriter::write(out, value);
    return out;
}

} // namespace ZTKUtility
