#pragma once

#include "JSONStorage.h"
#include "JSONValue.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace ZTKUtility
{

// The lenient, character-driven JSON reader behind operator>> and the holders' read operations.
//
// It takes bytes straight from the stream buffer's get area instead of going through the istream
// per character. Looking ahead past the get area (to choose a number's kind) copies the bytes
// ahead into a spill buffer; the bytes that were looked at but not used are handed back by
// seeking, so the stream ends up just after the consumed text.
class JSONReader
{
public:
    // Containers nested deeper than this are refused with JSONBadFormat instead of exhausting the stack.
    static constexpr int maxDepth = 512;

    explicit JSONReader(std::istream& in);
    ~JSONReader();
    JSONReader(const JSONReader&) = delete;
    JSONReader& operator=(const JSONReader&) = delete;

    // A value into a null JSONValue: the kind comes from the first non-whitespace character.
    void readTop(JSONValue& value);
    // A value of value's kind, in place: a string is replaced, an array gets more elements, an
    // object more members (a key it already has keeps its value).
    void readInPlace(JSONValue& value);
    // Like readInPlace, but an object only takes new values for members it already has.
    void readExisting(JSONValue& value);

private:
    enum class NumberKind
    {
        Double,
        Signed,
        Unsigned
    };
    class Nesting;

    void finish();
    void commit();

    int peek()
    {
        if (cur_ != lim_)
            return static_cast<unsigned char>(*cur_);
        return peekSlow();
    }
    int take()
    {
        const int c = peek();
        if (c >= 0)
            ++cur_;
        return c;
    }
    int peekSlow();
    bool refill();
    bool extend();
    std::uint64_t position() const { return base_ + static_cast<std::uint64_t>(cur_ - begin_); }

    NumberKind numberKind();
    void skipToOpening(char opening);
    bool readElement(int c, JSONValue& out);
    void readObject(JSONValue& object, bool existingOnly);
    void finishObject(JSONValue& object, std::size_t start);
    void readArray(JSONValue& array);
    void finishArray(JSONValue& array, std::size_t start);
    void readString(std::string& text);
    void storeText(JSONValue& out);
    template <class T> void readNumber(T& held);
    template <class T> void readNumberInPlace(JSONValue& value);
    void readBool(bool& held);
    void expectLetters(const char* rest);
    void checkNullWord();

    std::istream& in_;
    std::streambuf* buffer_;
    // Window of readable bytes: the stream buffer's get area, or spill_ while looking ahead.
    const char* begin_ = nullptr;
    const char* cur_ = nullptr;
    const char* lim_ = nullptr;
    std::uint64_t base_ = 0; // stream offset of begin_, counted from where this reader started
    std::string spill_;
    bool spilling_ = false;
    bool atEnd_ = false; // a read hit the end of the stream, like the stream's eofbit
    bool finished_ = false;
    int depth_ = 0;

    // Last look-ahead for a number's kind: the first stop at or after scanFrom_ is at scanStop_, so
    // any number starting before it shares the result. Keeps runs of junk digits linear.
    bool scanValid_ = false;
    std::uint64_t scanFrom_ = 0;
    std::uint64_t scanStop_ = 0;
    bool scanDouble_ = false;
    bool scanMinusSeen_ = false;
    std::uint64_t scanLastMinus_ = 0;

    std::string numberText_;

    // Containers collect their items here, the open containers' items stacked one above the
    // other, and take them in one allocation when they close.
    std::vector<JSONValue> elements_;
    std::vector<JSONValue::Member> members_;
    std::vector<std::size_t> order_; // sorting an object's members by key
    std::string text_;               // the string being read
};

} // namespace ZTKUtility
