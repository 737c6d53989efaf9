#pragma once

#include "JSONException.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ZTKUtility
{

using Int64 = long long; // the 64-bit kinds convert with std::stoll and std::stoull
using UInt64 = unsigned long long;

namespace detail
{
// Number holders keep the text handed out by toCString; other holders carry nothing extra.
template <class T, bool = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>> struct CStringCache
{
};
template <class T> struct CStringCache<T, true>
{
    mutable std::unique_ptr<std::string> text; // made on first use; keeps number holders small
};
template <class> inline constexpr bool alwaysFalse = false;
} // namespace detail

// An owning, deep-copying JSON value: null or one of seven kinds (double, Int64, UInt64, bool,
// std::string, Array, Object).
//
// Choices made for this platform:
// - `long` and `unsigned long` are 64 bits wide here, so as<long>/as<unsigned long> convert like the
//   64-bit kinds (text through std::stol/std::stoul); `long long` values make the Int64 kind.
//   unsigned int and unsigned short read text with std::stoul but keep its 32-bit range: larger
//   texts raise std::out_of_range("stoul argument out of range") instead of wrapping.
// - as<T>() on a null value throws JSONBadCast; get<T>() returns false; type() gives typeid(void).
// - as<const char*>() on a number returns text cached inside that value: it stays valid until the
//   value is assigned, destroyed or converted to const char* again. On a string it points into
//   the held string, with the same lifetime.
// - Doubles convert to integers by truncation toward zero, saturating at the target's 32- or 64-bit
//   range; NaN gives 0. Negative doubles convert to unsigned 64 bits as the same bits as the signed
//   value (like the Int64 kind does).
// - operator[](index) with an index not below size() throws JSONNotFound.
// - Text conversions raise std::invalid_argument("invalid stoi argument", ...) and
//   std::out_of_range("stoi argument out of range", ...), unwrapped.
class JSONValue
{
public:
    class placeholder;
    template <class T> class holder;

    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue() noexcept = default;
    // Any type other than the seven kinds (and long long, char strings) throws JSONBadType.
    template <class T> JSONValue(const T& value) : content_(makeHolder(value)) {}
    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept : content_(std::exchange(other.content_, nullptr)) {}
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue();

    bool isNull() const noexcept { return content_ == nullptr; }
    template <class T> bool is() const;
    const std::type_info& type() const noexcept;

    template <class T> T as() const;
    // False on null or on any failed conversion; out is then unchanged.
    template <class T> bool get(T& out) const;

    const JSONValue& operator[](const std::string& key) const;
    const JSONValue& operator[](const char* key) const;
    bool contains(const std::string& key) const;
    bool get(const std::string& key, JSONValue& out) const;
    void set(const std::string& key, const JSONValue& value);

    JSONValue& operator[](std::size_t index);
    const JSONValue& operator[](std::size_t index) const;
    // Any other integer type indexes too; without this v[0] would be ambiguous between the index
    // and the key overloads, and v[i] with an int or unsigned i between the two index overloads.
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, std::size_t>,
                                        int> = 0>
    JSONValue& operator[](I index)
    {
        if constexpr (std::is_signed_v<I>)
            if (index < 0)
                rejectNegativeIndex();
        return (*this)[static_cast<std::size_t>(index)];
    }
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, std::size_t>,
                                        int> = 0>
    const JSONValue& operator[](I index) const
    {
        if constexpr (std::is_signed_v<I>)
            if (index < 0)
                rejectNegativeIndex();
        return (*this)[static_cast<std::size_t>(index)];
    }
    std::size_t size() const;

    // Reads an object's text but only updates members the object already has; other kinds read
    // as with operator>>.
    void readExisting(std::istream& in);

private:
    [[noreturn]] void rejectNegativeIndex() const;

    friend class JSONReader;
    friend class JSONWriter;
    friend std::istream& operator>>(std::istream& in, JSONValue& value);
    friend std::ostream& operator<<(std::ostream& out, const JSONValue& value);

    template <class T> static placeholder* makeHolder(const T& value);
    const placeholder& content() const;
    const Array& array() const;
    Array& array();
    const Object& object() const;

    placeholder* content_ = nullptr;
};

class JSONValue::placeholder
{
public:
    virtual ~placeholder() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual placeholder* clone() const = 0;
    virtual void read(std::istream& in) = 0;
    virtual void readExisting(std::istream& in) = 0;
    virtual void write(std::ostream& out) const = 0;

    virtual bool toBool() const;
    virtual char toChar() const;
    virtual short toShort() const;
    virtual int toInt() const;
    virtual long toLong() const;
    virtual long long toInt64() const;
    virtual float toFloat() const;
    virtual double toDouble() const;
    virtual long double toLongDouble() const;
    virtual unsigned char toUChar() const;
    virtual unsigned short toUShort() const;
    virtual unsigned int toUInt() const;
    virtual unsigned long toULong() const;
    virtual unsigned long long toUInt64() const;
    virtual const char* toCString() const;
    virtual std::string toString() const;
    virtual Array toArray() const;
    virtual Object toObject() const;
};

template <class T>
class JSONValue::holder final : public JSONValue::placeholder, private detail::CStringCache<T>
{
public:
    holder() : held() {}
    explicit holder(const T& value) : held(value) {}
    explicit holder(T&& value) : held(std::move(value)) {}

    const std::type_info& type() const noexcept override { return typeid(T); }
    placeholder* clone() const override { return new holder(held); }
    void read(std::istream& in) override;
    void readExisting(std::istream& in) override;
    void write(std::ostream& out) const override;

    bool toBool() const override;
    char toChar() const override;
    short toShort() const override;
    int toInt() const override;
    long toLong() const override;
    long long toInt64() const override;
    float toFloat() const override;
    double toDouble() const override;
    long double toLongDouble() const override;
    unsigned char toUChar() const override;
    unsigned short toUShort() const override;
    unsigned int toUInt() const override;
    unsigned long toULong() const override;
    unsigned long long toUInt64() const override;
    const char* toCString() const override;
    std::string toString() const override;
    Array toArray() const override;
    Object toObject() const override;

    T held;
};

extern template class JSONValue::holder<double>;
extern template class JSONValue::holder<Int64>;
extern template class JSONValue::holder<UInt64>;
extern template class JSONValue::holder<bool>;
extern template class JSONValue::holder<std::string>;
extern template class JSONValue::holder<JSONValue::Array>;
extern template class JSONValue::holder<JSONValue::Object>;

std::istream& operator>>(std::istream& in, JSONValue& value);
std::ostream& operator<<(std::ostream& out, const JSONValue& value);

template <class T> JSONValue::placeholder* JSONValue::makeHolder(const T& value)
{
    if constexpr (std::is_same_v<T, double> || std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, Array> || std::is_same_v<T, Object>)
        return new holder<T>(value);
    else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>)
        return new holder<Int64>(static_cast<Int64>(value));
    else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
        return new holder<UInt64>(static_cast<UInt64>(value));
    else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)
        // a char buffer need not be terminated
        return new holder<std::string>(std::string(value, strnlen(value, std::extent_v<T>)));
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return value ? new holder<std::string>(std::string(value)) : nullptr;
    else
    {
        (void)value;
        throw JSONBadType();
    }
}

template <class T> bool JSONValue::is() const
{
    return content_ && content_->type() == typeid(T);
}

template <class T> T JSONValue::as() const
{
    using U = std::remove_cv_t<T>;
    const placeholder& h = content();
    if constexpr (std::is_same_v<U, bool>)
        return h.toBool();
    else if constexpr (std::is_same_v<U, char>)
        return h.toChar();
    else if constexpr (std::is_same_v<U, short>)
        return h.toShort();
    else if constexpr (std::is_same_v<U, int>)
        return h.toInt();
    else if constexpr (std::is_same_v<U, long>)
        return h.toLong();
    else if constexpr (std::is_same_v<U, long long>)
        return h.toInt64();
    else if constexpr (std::is_same_v<U, float>)
        return h.toFloat();
    else if constexpr (std::is_same_v<U, double>)
        return h.toDouble();
    else if constexpr (std::is_same_v<U, long double>)
        return h.toLongDouble();
    else if constexpr (std::is_same_v<U, unsigned char>)
        return h.toUChar();
    else if constexpr (std::is_same_v<U, unsigned short>)
        return h.toUShort();
    else if constexpr (std::is_same_v<U, unsigned int>)
        return h.toUInt();
    else if constexpr (std::is_same_v<U, unsigned long>)
        return h.toULong();
    else if constexpr (std::is_same_v<U, unsigned long long>)
        return h.toUInt64();
    else if constexpr (std::is_same_v<U, const char*>)
        return h.toCString();
    else if constexpr (std::is_same_v<U, std::string>)
        return h.toString();
    else if constexpr (std::is_same_v<U, Array>)
        return h.toArray();
    else if constexpr (std::is_same_v<U, Object>)
        return h.toObject();
    else
        static_assert(detail::alwaysFalse<T>, "JSONValue cannot convert to this type");
}

template <class T> bool JSONValue::get(T& out) const
{
    if (!content_)
        return false;
    try
    {
        out = as<T>();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace ZTKUtility
