#pragma once

#include "JSONException.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace ZTKUtility
{

using Int64 = long long; // the 64-bit kinds convert with std::stoll and std::stoull
using UInt64 = unsigned long long;

namespace detail
{
template <class> inline constexpr bool alwaysFalse = false;
} // namespace detail

// An owning, deep-copying JSON value: null or one of seven kinds (double, Int64, UInt64, bool,
// std::string, Array, Object).
//
// Storage: null, numbers, booleans and strings of up to 13 bytes live inside the 16-byte value
// itself; a longer string, an array or an object takes one allocation (a long string's characters
// one more). Objects keep their members in one block sorted by key, so a document of many small
// values costs a few allocations per container, not one per value.
//
// Choices made for this platform:
// - `long` and `unsigned long` are 64 bits wide here, so as<long>/as<unsigned long> convert like the
//   64-bit kinds (text through std::stol/std::stoul); `long long` values make the Int64 kind.
//   unsigned int and unsigned short read text with std::stoul but keep its 32-bit range: larger
//   texts raise std::out_of_range("stoul argument out of range") instead of wrapping.
// - as<T>() on a null value throws JSONBadCast; get<T>() returns false; type() gives typeid(void).
// - as<const char*>() on a number returns text cached with that value: it stays valid until the
//   value is assigned, destroyed or converted to const char* again. On a string it points at the
//   value's characters, valid until the value is assigned, destroyed or moved (a short string's
//   characters move with the value, as when a member is added to the object holding it).
// - References to members and elements stay valid until their container is assigned, destroyed or
//   given a new member with set().
// - Doubles convert to integers by truncation toward zero, saturating at the target's 32- or 64-bit
//   range; NaN gives 0. Negative doubles convert to unsigned 64 bits as the same bits as the signed
//   value (like the Int64 kind does).
// - operator[](index) with an index not below size() throws JSONNotFound.
// - Text conversions raise std::invalid_argument("invalid stoi argument", ...) and
//   std::out_of_range("stoi argument out of range", ...), unwrapped.
class JSONValue
{
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue() noexcept {}
    // Any type other than the seven kinds (and long long, char strings) throws JSONBadType.
    template <class T> JSONValue(const T& value) { make(value); }
    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept
    {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        tag_ = other.tag_;
        other.tag_ = 0;
    }
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue()
    {
        if (tag_ & onHeap)
            release();
    }

    bool isNull() const noexcept { return kind() == Kind::Null; }
    template <class T> bool is() const noexcept;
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
    friend class JSONReader;
    friend class JSONWriter;
    friend std::istream& operator>>(std::istream& in, JSONValue& value);
    friend std::ostream& operator<<(std::ostream& out, const JSONValue& value);

    // The kinds; the tag adds onHeap when the value owns an allocation.
    enum class Kind : unsigned char
    {
        Null,
        Bool,
        Double,
        Int64,
        UInt64,
        String,
        Array,
        Object
    };
    static constexpr unsigned char onHeap = 0x80;
    static constexpr std::size_t shortTextMax = 13; // characters kept in the value, then a NUL

    // Heap parts, defined in JSONStorage.h.
    struct Member;
    template <class T> class Block;
    using Elements = Block<JSONValue>;
    using Members = Block<Member>;
    struct NumberText;

    template <class T> static constexpr Kind kindOf()
    {
        using U = std::remove_cv_t<std::remove_reference_t<T>>;
        if constexpr (std::is_same_v<U, double>)
            return Kind::Double;
        else if constexpr (std::is_same_v<U, Int64>)
            return Kind::Int64;
        else if constexpr (std::is_same_v<U, UInt64>)
            return Kind::UInt64;
        else if constexpr (std::is_same_v<U, bool>)
            return Kind::Bool;
        else if constexpr (std::is_same_v<U, std::string>)
            return Kind::String;
        else if constexpr (std::is_same_v<U, Array>)
            return Kind::Array;
        else if constexpr (std::is_same_v<U, Object>)
            return Kind::Object;
        else
            return Kind::Null; // no value is of any other type
    }

    Kind kind() const noexcept { return static_cast<Kind>(tag_ & ~onHeap); }
    bool heap() const noexcept { return (tag_ & onHeap) != 0; }
    template <class T> T load() const noexcept
    {
        T value;
        std::memcpy(&value, bytes_, sizeof value);
        return value;
    }
    template <class T> void store(Kind kind, T value, bool owned = false) noexcept
    {
        std::memcpy(bytes_, &value, sizeof value);
        tag_ = static_cast<unsigned char>(static_cast<unsigned char>(kind) | (owned ? onHeap : 0));
    }

    // A string value's characters.
    std::string_view text() const noexcept
    {
        if (heap())
            return *load<const std::string*>();
        return std::string_view(reinterpret_cast<const char*>(bytes_), bytes_[shortTextMax + 1]);
    }

    template <class T> void make(const T& value);
    void makeText(const char* text, std::size_t length);
    void makeArray(const Array& elements);
    void makeObject(const Object& members);
    void release() noexcept;
    [[noreturn]] void rejectNegativeIndex() const;

    template <class F> decltype(auto) visit(F&& f) const;
    bool toBool() const;
    char toChar() const;
    short toShort() const;
    int toInt() const;
    long toLong() const;
    long long toInt64() const;
    float toFloat() const;
    double toDouble() const;
    long double toLongDouble() const;
    unsigned char toUChar() const;
    unsigned short toUShort() const;
    unsigned int toUInt() const;
    unsigned long toULong() const;
    unsigned long long toUInt64() const;
    const char* toCString() const;
    std::string toString() const;
    Array toArray() const;
    Object toObject() const;

    // The payload: a number, a bool, a pointer to the heap part, or a short string's characters
    // with its NUL (bytes_[14] holds that string's length).
    alignas(8) unsigned char bytes_[15];
    unsigned char tag_ = 0;
};

static_assert(sizeof(JSONValue) == 16, "a JSONValue is meant to stay two words");

std::istream& operator>>(std::istream& in, JSONValue& value);
std::ostream& operator<<(std::ostream& out, const JSONValue& value);

template <class T> void JSONValue::make(const T& value)
{
    if constexpr (std::is_same_v<T, double>)
        store(Kind::Double, value);
    else if constexpr (std::is_same_v<T, bool>)
        store(Kind::Bool, value);
    else if constexpr (std::is_same_v<T, std::string>)
        makeText(value.data(), value.size());
    else if constexpr (std::is_same_v<T, Array>)
        makeArray(value);
    else if constexpr (std::is_same_v<T, Object>)
        makeObject(value);
    else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>)
        store(Kind::Int64, static_cast<Int64>(value));
    else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
        store(Kind::UInt64, static_cast<UInt64>(value));
    else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)
        // a char buffer need not be terminated
        makeText(value, strnlen(value, std::extent_v<T>));
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
    {
        if (value)
            makeText(value, std::strlen(value));
    }
    else
    {
        (void)value;
        throw JSONBadType();
    }
}

template <class T> bool JSONValue::is() const noexcept
{
    constexpr Kind wanted = kindOf<T>();
    return wanted != Kind::Null && kind() == wanted;
}

template <class T> T JSONValue::as() const
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return toBool();
    else if constexpr (std::is_same_v<U, char>)
        return toChar();
    else if constexpr (std::is_same_v<U, short>)
        return toShort();
    else if constexpr (std::is_same_v<U, int>)
        return toInt();
    else if constexpr (std::is_same_v<U, long>)
        return toLong();
    else if constexpr (std::is_same_v<U, long long>)
        return toInt64();
    else if constexpr (std::is_same_v<U, float>)
        return toFloat();
    else if constexpr (std::is_same_v<U, double>)
        return toDouble();
    else if constexpr (std::is_same_v<U, long double>)
        return toLongDouble();
    else if constexpr (std::is_same_v<U, unsigned char>)
        return toUChar();
    else if constexpr (std::is_same_v<U, unsigned short>)
        return toUShort();
    else if constexpr (std::is_same_v<U, unsigned int>)
        return toUInt();
    else if constexpr (std::is_same_v<U, unsigned long>)
        return toULong();
    else if constexpr (std::is_same_v<U, unsigned long long>)
        return toUInt64();
    else if constexpr (std::is_same_v<U, const char*>)
        return toCString();
    else if constexpr (std::is_same_v<U, std::string>)
        return toString();
    else if constexpr (std::is_same_v<U, Array>)
        return toArray();
    else if constexpr (std::is_same_v<U, Object>)
        return toObject();
    else
        static_assert(detail::alwaysFalse<T>, "JSONValue cannot convert to this type");
}

template <class T> bool JSONValue::get(T& out) const
{
    if (isNull())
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
