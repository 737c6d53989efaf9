#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace testsupport
{

// The base of a row of a parameterised test's table: the row's name, which
// names its test (RowName) and which gtest prints for it. A row adds its own
// fields after the name:
//   struct SizeRow : testsupport::Row { std::size_t size; bool accepted; };
//   SizeRow{"one byte too many", 4097, false}
struct Row
{
    Row(const char* rowName) : name(rowName) {}
    std::string name;
};

// Found through the rows' base, so a failure names the row instead of
// dumping its bytes.
inline std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

// Names a test after its row, each character gtest does not take in a name
// made '_', so a failure reads like a sentence.
struct RowName
{
    template <class RowT> std::string operator()(const testing::TestParamInfo<RowT>& info) const
    {
        std::string name = static_cast<const Row&>(info.param).name;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};

// Names the two runs of a test over plain TCP (false) and TLS (true).
inline std::string PlainOrTls(const testing::TestParamInfo<bool>& info)
{
    return info.param ? "tls" : "plain";
}

} // namespace testsupport
