#include <string>

#include <gtest/gtest.h>

#include "Hooks/JSONValue.hpp"

namespace nuvik::host {
namespace {

JSONValue decoded(std::string_view text) {
    auto value = JSONValue::decode(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(JSONValue());
}

TEST(JSONValue, DecodesEachCaseWithoutConvertingBetweenThem) {
    EXPECT_EQ(decoded("1"), JSONValue(1.0));
    EXPECT_NE(decoded("1"), JSONValue(true));
    EXPECT_EQ(decoded("\"1\""), JSONValue("1"));
    EXPECT_EQ(decoded("true"), JSONValue(true));
    EXPECT_TRUE(decoded("null").isNull());
    EXPECT_EQ(decoded("[1,\"a\",null]"), JSONValue(JSONValue::Array{1.0, "a", JSONValue::Null{}}));
    // Integers are doubles: beyond 2^53 the nearest one is kept.
    EXPECT_EQ(decoded("9007199254740993"), JSONValue(9007199254740992.0));
    EXPECT_EQ(decoded("-0"), JSONValue(0.0));
}

TEST(JSONValue, RefusesTextThatIsNotJSONAndDocumentsThatNestTooDeep) {
    EXPECT_FALSE(JSONValue::decode("{"));
    EXPECT_FALSE(JSONValue::decode("\"\xff\""));
    const std::string deep(JSONValue::maximumDepth + 2, '[');
    EXPECT_FALSE(JSONValue::decode(deep + std::string(JSONValue::maximumDepth + 2, ']')));
    const std::string fits(JSONValue::maximumDepth, '[');
    EXPECT_TRUE(JSONValue::decode(fits + std::string(JSONValue::maximumDepth, ']')));
}

TEST(JSONValue, AccessorsAnswerOnlyForTheirOwnCase) {
    const JSONValue object = decoded(R"({"command":"ls","flag":false,"list":[1]})");
    ASSERT_NE(object["command"], nullptr);
    EXPECT_EQ(object["command"]->stringValue(), "ls");
    EXPECT_EQ(object["missing"], nullptr);
    EXPECT_EQ(object["flag"]->boolValue(), false);
    EXPECT_EQ(object["list"]->arrayValue()->size(), 1u);
    for (const char* other : {"[\"command\"]", "\"command\"", "null", "{}"})
        EXPECT_EQ(decoded(other)["command"], nullptr) << other;
    EXPECT_EQ(decoded("1").stringValue(), std::nullopt);
    EXPECT_EQ(decoded("1").boolValue(), std::nullopt);
    EXPECT_EQ(decoded("\"true\"").boolValue(), std::nullopt);
    EXPECT_EQ(decoded("{}").arrayValue(), nullptr);
}

TEST(JSONValue, CompactTextSortsKeysKeepsSlashesAndWritesShortNumbers) {
    struct Case {
        const char* input;
        const char* text;
    } cases[] = {
        {R"({"b":1,"a":"/tmp"})", R"({"a":"/tmp","b":1})"},
        {"120000", "120000"},
        {"120000.0", "120000"},
        {"1.5", "1.5"},
        {"0.1", "0.1"},
        {"1e16", "1e+16"},
        {"-3", "-3"},
        {R"("say \"hi\"")", R"("say \"hi\"")"},
        {R"("a\\b\n\t\u0001")", R"("a\\b\n\t\u0001")"},
        {R"("é ☃")", R"("é ☃")"},
        {"null", "null"},
        {R"([ true , { "z" : [ ] , "y" : { } } ])", R"([true,{"y":{},"z":[]}])"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.input).compactText(), c.text) << c.input;
    // Text that is not UTF-8 cannot be written: nothing rather than a broken line.
    EXPECT_EQ(JSONValue(JSONValue::Object{{"a", std::string("\xff")}}).compactText(), "");
}

TEST(JSONValue, EqualityAndHashIgnoreMemberOrderButNotElementOrder) {
    const JSONValue a = decoded(R"({"x":1,"y":[1,2],"z":{"p":null,"q":"s"}})");
    const JSONValue b = decoded(R"({"z":{"q":"s","p":null},"y":[1,2],"x":1.0})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(decoded("[1,2]"), decoded("[2,1]"));
    EXPECT_EQ(decoded("0"), decoded("-0"));
    EXPECT_EQ(decoded("0").hash(), decoded("-0").hash());
    EXPECT_NE(decoded("true"), decoded("1"));
    EXPECT_NE(decoded("{}"), decoded("[]"));
    EXPECT_NE(decoded("null").hash(), decoded("false").hash());
    EXPECT_NE(decoded(R"({"a":1})"), decoded(R"({"a":1,"b":1})"));
    // Copies are independent values.
    JSONValue copy = a;
    EXPECT_EQ(copy, a);
}

}  // namespace
}  // namespace nuvik::host
