#include <string>

#include <gtest/gtest.h>

#include "Hooks/OrderedJSON.hpp"

namespace nuvik::host {
namespace {

using ParseError = OrderedJSON::ParseError;

OrderedJSON parsed(std::string_view text) {
    auto value = OrderedJSON::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : OrderedJSON();
}

TEST(OrderedJSON, PrintsMembersAndScalarsAsTheyWereWritten) {
    const std::string input =
        "{\"zeta\":1.50,\"alpha\" : [1e3, -0, true,false,null, \"a\\/b\\u00e9\\n\"],"
        "\"empty\":{},\"list\":[],\"nested\":{\"b\":{\"c\":[{}]},\"a\":\"\xc3\xa9\"}, \"+x\": +1}";
    EXPECT_EQ(parsed(input).serialized(),
              "{\n"
              "  \"zeta\": 1.50,\n"
              "  \"alpha\": [\n"
              "    1e3,\n"
              "    -0,\n"
              "    true,\n"
              "    false,\n"
              "    null,\n"
              "    \"a\\/b\\u00e9\\n\"\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"list\": [],\n"
              "  \"nested\": {\n"
              "    \"b\": {\n"
              "      \"c\": [\n"
              "        {}\n"
              "      ]\n"
              "    },\n"
              "    \"a\": \"\xc3\xa9\"\n"
              "  },\n"
              "  \"+x\": +1\n"
              "}");
    // Printing is a fixed point: reading the printed text gives the same tree.
    EXPECT_EQ(parsed(parsed(input).serialized()), parsed(input));
    EXPECT_EQ(parsed("[1]").serialized(4), "[\n      1\n    ]");
    EXPECT_EQ(parsed(" \"x\" ").serialized(), "\"x\"");
}

TEST(OrderedJSON, RefusesBadInputAtTheOffendingByte) {
    struct Case {
        std::string input;
        ParseError error;
    };
    const Case cases[] = {
        {"", ParseError::invalid(0)},
        {" \n\t ", ParseError::invalid(4)},
        {"{} x", ParseError::invalid(3)},
        {"[1,]", ParseError::invalid(3)},
        {"{\"a\":1,}", ParseError::invalid(7)},
        {"{\"a\" 1}", ParseError::invalid(5)},
        {"{\"a\":1 \"b\":2}", ParseError::invalid(7)},
        {"{\"a\":1", ParseError::invalid(6)},
        {"[1 2]", ParseError::invalid(3)},
        {"[1", ParseError::invalid(2)},
        {"\"abc", ParseError::invalid(0)},
        {"[\"ab\ncd\"]", ParseError::invalid(4)},
        {"\"ab\\", ParseError::invalid(0)},
        {"[\"\xff\"]", ParseError::invalid(1)},
        {"[-]", ParseError::invalid(1)},
        {"[1.2.3]", ParseError::invalid(1)},
        {"[1e]", ParseError::invalid(1)},
        {"[x]", ParseError::invalid(1)},
        {"[tru]", ParseError::invalid(1)},
        {"nul", ParseError::invalid(0)},
        {"truex", ParseError::invalid(4)},
        {"{1:2}", ParseError::invalid(1)},
    };
    for (const auto& c : cases) {
        auto result = OrderedJSON::parse(c.input);
        ASSERT_FALSE(result.has_value()) << c.input;
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
    // Spellings outside strict JSON that still read as numbers are kept.
    EXPECT_EQ(parsed("[+1, 007, .5, 5., 1E+2, 1e999]").serialized(),
              "[\n  +1,\n  007,\n  .5,\n  5.,\n  1E+2,\n  1e999\n]");
}

TEST(OrderedJSON, AllowsSixtyFourLevelsOfNesting) {
    auto nested = [](int levels, std::string_view inner) {
        return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
               std::string(static_cast<std::size_t>(levels), ']');
    };
    EXPECT_TRUE(OrderedJSON::parse(nested(64, "")).has_value());
    EXPECT_EQ(OrderedJSON::parse(nested(65, "")).error(), ParseError::tooDeep());
    EXPECT_EQ(OrderedJSON::parse(nested(64, "1")).error(), ParseError::tooDeep());
    EXPECT_EQ(OrderedJSON::parse(nested(63, "{\"a\":1}")).error(), ParseError::tooDeep());
    EXPECT_TRUE(OrderedJSON::parse(nested(63, "{}")).has_value());
    // Far deeper input fails without exhausting the stack.
    EXPECT_EQ(OrderedJSON::parse(nested(100000, "")).error(), ParseError::tooDeep());
}

TEST(OrderedJSON, LooksUpSetsAndRemovesByDecodedKey) {
    auto value = parsed(R"({"\u0061": 1, "b": 2, "a": 3, "c": "x"})");
    ASSERT_NE(value["a"], nullptr);
    EXPECT_EQ(*value["a"], OrderedJSON::number("3"));  // the last of the duplicates
    EXPECT_EQ(value["missing"], nullptr);

    value.set("a", OrderedJSON::boolean(true));
    value.set("new key", OrderedJSON::string("v\"/"));
    EXPECT_EQ(value.serialized(),
              "{\n  \"\\u0061\": 1,\n  \"b\": 2,\n  \"a\": true,\n  \"c\": \"x\",\n  \"new key\": \"v\\\"/\"\n}");
    value.set("\u0061", OrderedJSON::number("9"));  // still the last "a"
    EXPECT_EQ(*value["a"], OrderedJSON::number("9"));

    value.remove("a");
    EXPECT_EQ(value.serialized(), "{\n  \"b\": 2,\n  \"c\": \"x\",\n  \"new key\": \"v\\\"/\"\n}");

    auto empty = OrderedJSON::object();
    empty.set("k", OrderedJSON::array());
    EXPECT_EQ(empty.serialized(), "{\n  \"k\": []\n}");

    // Editing something that is not an object changes nothing.
    auto array = parsed("[1]");
    array.set("k", OrderedJSON::number("1"));
    array.remove("k");
    EXPECT_EQ(array, parsed("[1]"));
    EXPECT_EQ(array["k"], nullptr);
}

TEST(OrderedJSON, ComparesRawSpellings) {
    EXPECT_NE(parsed("1.0"), parsed("1"));
    EXPECT_NE(parsed(R"({"\u0041":1})"), parsed(R"({"A":1})"));
    EXPECT_NE(parsed(R"({"a":1,"b":2})"), parsed(R"({"b":2,"a":1})"));
    EXPECT_EQ(parsed(" {\"a\" :\n[ 1 ]}"), parsed(R"({"a":[1]})"));
    EXPECT_EQ(OrderedJSON::fields({{"k", OrderedJSON::number("1")}, {"k", OrderedJSON::number("2")}}).serialized(),
              "{\n  \"k\": 1,\n  \"k\": 2\n}");
}

TEST(OrderedJSON, EncodesAndDecodesStringLiterals) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a/b", "\"a/b\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\xc3\xa9 \xf0\x9f\x98\x80", "\"\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\x7f", "\"\x7f\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrderedJSON::encodeString(c.text), c.literal);
        EXPECT_EQ(OrderedJSON::decodeString(c.literal), c.text);
        EXPECT_EQ(OrderedJSON(OrderedJSON::String{c.literal}).stringValue(), c.text);
    }
    EXPECT_EQ(OrderedJSON::encodeString("bad \xff"), "\"\"");

    EXPECT_EQ(parsed(R"("\ud83d\ude00 \/ \u00E9")").stringValue(), "\xf0\x9f\x98\x80 / \xc3\xa9");
    // Escapes are only checked when the text is asked for.
    for (const auto* literal : {R"("\x")", R"("\ud83d")", R"("\ude00")", R"("\u12")", R"("\ud83d\u0041")"}) {
        auto value = parsed(literal);
        EXPECT_EQ(value.stringValue(), std::nullopt) << literal;
        EXPECT_EQ(value.serialized(), literal);
    }
    EXPECT_EQ(parsed("12").stringValue(), std::nullopt);
    EXPECT_EQ(parsed("null").stringValue(), std::nullopt);
    // A key whose escapes do not decode is looked up by its raw text.
    auto odd = parsed(R"({"\q": 1})");
    EXPECT_NE(odd[R"("\q")"], nullptr);
}

}  // namespace
}  // namespace nuvik::host
