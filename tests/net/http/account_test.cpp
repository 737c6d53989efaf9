#include "net/http/UserInformation.h"
#include "tests/support/TableRow.h"
#include "json/JSONException.h"
#include "json/JSONValue.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace nVorn;

namespace
{

ZTKUtility::JSONValue Json(const std::string& text)
{
    std::istringstream in(text);
    ZTKUtility::JSONValue value;
    in >> value;
    return value;
}

// ---- UserInformation's parse rules ---------------------------------------------

struct ParseRow : testsupport::Row
{
    std::string record;
    bool fails;
    // fields after the parse of a record that held id "old", "OldF", "OldL", "OldN", tester
    std::string id;
    std::string firstName;
    std::string lastName;
    std::string nickname;
    bool tester;
};

class UserRecordParseTest : public ::testing::TestWithParam<ParseRow>
{
};

TEST_P(UserRecordParseTest, ReadsTheFiveMembers)
{
    const ParseRow& row = GetParam();
    UserInformation info;
    info.ParseUserRecord(
        Json(R"({"id":"old","firstName":"OldF","lastName":"OldL","nickname":"OldN","tester":true})"));
    if (row.fails)
        EXPECT_THROW(info.ParseUserRecord(Json(row.record)), ZTKUtility::JSONException);
    else
        EXPECT_NO_THROW(info.ParseUserRecord(Json(row.record)));
    EXPECT_EQ(info.GetId(), row.id);
    EXPECT_EQ(info.GetFirstName(), row.firstName);
    EXPECT_EQ(info.GetLastName(), row.lastName);
    EXPECT_EQ(info.GetNickname(), row.nickname);
    EXPECT_EQ(info.IsTester(), row.tester);
}

INSTANTIATE_TEST_SUITE_P(
    Records, UserRecordParseTest,
    ::testing::Values(
        ParseRow{
            "whole record, other members ignored",
            R"({"id":"u-7","firstName":"Ada","lastName":"Lovelace","nickname":"ada","tester":false,"x":1})",
            false, "u-7", "Ada", "Lovelace", "ada", false},
        // members before the missing one stay read
        ParseRow{"without tester", R"({"id":"u-7","firstName":"Ada","lastName":"Lovelace","nickname":"ada"})",
                 true, "u-7", "Ada", "Lovelace", "ada", true},
        ParseRow{"without firstName", R"({"id":"u-7","lastName":"Lovelace","nickname":"ada","tester":false})",
                 true, "u-7", "OldF", "OldL", "OldN", true},
        ParseRow{"null members stay as they were",
                 R"({"id":null,"firstName":null,"lastName":null,"nickname":null,"tester":null})", false,
                 "old", "OldF", "OldL", "OldN", true},
        ParseRow{"members that do not convert stay as they were",
                 R"({"id":[],"firstName":{},"lastName":["x"],"nickname":{"a":1},"tester":null})", false,
                 "old", "OldF", "OldL", "OldN", true},
        ParseRow{"a number id reads as its text",
                 R"({"id":42,"firstName":"Ada","lastName":"Lovelace","nickname":"ada","tester":false})",
                 false, "42", "Ada", "Lovelace", "ada", false},
        ParseRow{"not an object", R"(["u-7","Ada"])", true, "old", "OldF", "OldL", "OldN", true}),
    testsupport::RowName());

} // namespace
