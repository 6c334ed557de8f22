#include <gtest/gtest.h>

#include "nuvik/terminal/UndecodableRequestId.hpp"

namespace nuvik::test {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(UndecodableRequestId, ExtractsFromAnyOneCaseObject) {
    struct Case {
        const char* name;
        std::string message;
        std::optional<std::string> expected;
    } cases[] = {
        {"sendText with a numeric sessionId", R"({"sendText":{"requestId":"r-1","sessionId":5,"text":"hi"}})", "r-1"},
        {"unknown case name", R"({"noSuchFrame":{"requestId":"abc"}})", "abc"},
        {"unicode identifier", R"({"x":{"requestId":"\u00e9t\u00e9"}})", "\xC3\xA9t\xC3\xA9"},
        {"hello without requestId", R"({"hello":{"protocolVersion":"1"}})", std::nullopt},
        {"two top-level members", R"({"sendText":{"requestId":"r"},"seq":1})", std::nullopt},
        {"no members", R"({})", std::nullopt},
        {"top-level array", R"([{"requestId":"r"}])", std::nullopt},
        {"top-level string", R"("requestId")", std::nullopt},
        {"payload not an object", R"({"ping":"requestId"})", std::nullopt},
        {"payload an array", R"({"ping":[{"requestId":"r"}]})", std::nullopt},
        {"numeric requestId", R"({"sendText":{"requestId":7}})", std::nullopt},
        {"null requestId", R"({"sendText":{"requestId":null}})", std::nullopt},
        {"empty requestId", R"({"sendText":{"requestId":""}})", std::nullopt},
        {"nested deeper", R"({"a":{"b":{"requestId":"r"}}})", std::nullopt},
        {"not JSON", R"({"sendText":{"requestId":"r")", std::nullopt},
        {"empty bytes", "", std::nullopt},
        {"invalid UTF-8", "{\"a\":{\"requestId\":\"\xFF\"}}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(requestIdInUndecodable(c.message), c.expected) << c.name;
}

TEST(UndecodableRequestId, CutsToTheFirst128Characters) {
    auto make = [](const std::string& id) { return R"({"sendText":{"requestId":")" + id + "\"}}"; };
    EXPECT_EQ(requestIdInUndecodable(make(repeat("a", 200))), repeat("a", 128));
    EXPECT_EQ(requestIdInUndecodable(make(repeat("a", 128))), repeat("a", 128));
    // Characters, not bytes: 200 family emoji (7 scalars each) keep 128 whole.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    EXPECT_EQ(requestIdInUndecodable(make(repeat(family, 200))), repeat(family, 128));
    const std::string accented = "e\xCC\x81";
    EXPECT_EQ(requestIdInUndecodable(make(repeat(accented, 130))), repeat(accented, 128));
}

TEST(UndecodableRequestId, MessagesOverTheFrameLimitAreNotExamined) {
    auto padded = [](std::size_t total) {
        std::string head = R"({"sendText":{"requestId":"r","text":")";
        std::string tail = "\"}}";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    EXPECT_EQ(padded(262144).size(), 262144u);
    EXPECT_EQ(requestIdInUndecodable(padded(262144)), "r");
    EXPECT_EQ(requestIdInUndecodable(padded(262145)), std::nullopt);
}

TEST(UndecodableRequestId, DeepNestingWithinTheLimitIsSafe) {
    EXPECT_EQ(requestIdInUndecodable(std::string(131072, '[') + std::string(131072, ']')), std::nullopt);
    std::string deep = R"({"a":{"requestId":"r","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    EXPECT_EQ(requestIdInUndecodable(deep), "r");
}

}  // namespace
}  // namespace nuvik::test
