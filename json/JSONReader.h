#pragma once

#include "JSONValue.h"

#include <cstdint>
#include <iosfwd>
#include <string>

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
    // A value of a fixed kind, in place.
    void readHeld(double& held);
    void readHeld(Int64& held);
    void readHeld(UInt64& held);
    void readHeld(bool& held);
    void readHeld(std::string& held);
    void readHeld(JSONValue::Array& held);
    void readHeld(JSONValue::Object& held);
    void readExistingObject(JSONValue::Object& held);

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
    void readObject(JSONValue::Object& members, bool existingOnly);
    void readArray(JSONValue::Array& elements);
    void readString(std::string& text);
    template <class T> void readNumber(T& held);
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
};

} // namespace ZTKUtility
