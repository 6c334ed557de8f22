#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/model/SessionModel.hpp"

namespace nuvik {
namespace {

using test::wire;

TEST(SessionModel, JSONFormsMatchTheWire) {
    SessionModel model{"claude-opus-4", "high", DateCoding::parse("2026-12-17T08:20:05Z"),
                       ModelChange{ModelChange::Field::effort, "max", true}};
    const std::string text =
        R"({"effort":"high","name":"claude-opus-4","observedAt":"2026-12-17T08:20:05Z",)"
        R"("pendingChange":{"field":"effort","interrupt":true,"value":"max"}})";
    EXPECT_EQ(wire(model), text);
    auto back = WireCoding::decoder().decode<SessionModel>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, model);

    auto empty = WireCoding::decoder().decode<SessionModel>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SessionModel{});
    EXPECT_EQ(wire(*empty), "{}");
}

TEST(SessionModel, ObservedAtTakesPartInEquality) {
    SessionModel a{"opus", "high", DateCoding::parse("2026-12-17T08:20:05Z"), std::nullopt};
    SessionModel b = a;
    b.observedAt = DateCoding::parse("2026-12-17T08:20:06Z");
    EXPECT_NE(a, b);
}

TEST(SessionModel, ModelChangeRefusals) {
    const char* refused[] = {
        R"({"field":"model","value":"opus"})",
        R"({"field":"Model","value":"opus","interrupt":false})",
        R"({"field":"model","value":5,"interrupt":false})",
        R"({"field":"model","value":"opus","interrupt":"no"})",
        R"({"pendingChange":{"field":"effort","value":"x"}})",
    };
    for (const char* text : refused) {
        if (std::string_view(text).starts_with(R"({"pending)"))
            EXPECT_FALSE(WireCoding::decoder().decode<SessionModel>(text)) << text;
        else
            EXPECT_FALSE(WireCoding::decoder().decode<ModelChange>(text)) << text;
    }
    auto ok = WireCoding::decoder().decode<ModelChange>(R"({"field":"model","value":"any thing","interrupt":false})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->value, "any thing");
}

TEST(SessionModel, IdentifierTests) {
    struct Case {
        std::string name;
        bool valid, strict;
    } cases[] = {
        {"", false, false},
        {std::string(128, 'a'), true, true},
        {std::string(129, 'a'), false, false},
        {"-opus", false, false},
        {".opus", false, false},
        {"_opus", false, false},
        {"7b-model", true, true},
        {"openai/gpt-6", true, true},
        {"openai/", false, false},
        {"a//b", false, false},
        {"a..b", false, false},
        {"a.b_c-d", true, true},
        {"llama3:70b", true, false},
        {":x", false, false},
        {"caf\xC3\xA9", false, false},
        {"two words", false, false},
        {"tab\tname", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelChange::validName(c.name), c.valid) << c.name;
        EXPECT_EQ(ModelChange::validStrictName(c.name), c.strict) << c.name;
    }
}

TEST(SessionModel, OfferedListsPerAgent) {
    EXPECT_EQ(ModelChange::models("claude"), (std::vector<std::string>{"opus", "sonnet", "haiku"}));
    EXPECT_EQ(ModelChange::efforts("claude"), (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
    EXPECT_EQ(ModelChange::models("codex"), (std::vector<std::string>{"gpt-6-astra", "gpt-6-sol", "gpt-6-luna"}));
    EXPECT_EQ(ModelChange::efforts("codex"),
              (std::vector<std::string>{"none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"}));
    EXPECT_EQ(ModelChange::models("gemini").size(), 4u);
    EXPECT_EQ(ModelChange::models("gemini").back(), "gemini-pro-orchestrator");
    EXPECT_EQ(ModelChange::efforts("gemini"), (std::vector<std::string>{"none", "low", "medium", "high", "xhigh", "max"}));
    for (const char* agent : {"Claude", "opencode", ""}) {
        EXPECT_TRUE(ModelChange::models(agent).empty()) << agent;
        EXPECT_TRUE(ModelChange::efforts(agent).empty()) << agent;
    }
}

TEST(SessionModel, MatchingRule) {
    using F = ModelChange::Field;
    auto observed = [](std::optional<std::string> name, std::optional<std::string> effort) {
        return SessionModel{std::move(name), std::move(effort), std::nullopt, std::nullopt};
    };
    struct Case {
        ModelChange change;
        SessionModel model;
        bool matches;
    } cases[] = {
        {{F::model, "sonnet", false}, observed("claude-sonnet", {}), true},
        {{F::model, "sonnet", false}, observed("claude-sonnet-4-5", {}), true},
        {{F::model, "sonnet", false}, observed("claude-sonnet4", {}), false},
        {{F::model, "sonnet", false}, observed("claude-sonnet_4", {}), false},
        {{F::model, "sonnet", false}, observed("sonnet", {}), true},
        {{F::model, "gpt-6-sol-high", false}, observed("gpt-6-sol", "high"), true},
        {{F::model, "gpt-6-sol", false}, observed("gpt-6-sol", "high"), true},
        {{F::model, "gpt-6-sol", false}, observed("gpt-6-sol-high", {}), false},
        {{F::model, "gpt-6-sol-high", false}, observed("gpt-6-sol", {}), false},
        {{F::model, "opus", false}, observed({}, "high"), false},
        {{F::effort, "high", false}, observed("opus", "high"), true},
        {{F::effort, "high", false}, observed("opus", {}), false},
        {{F::effort, "high", false}, observed("opus", "High"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.change.matches(c.model), c.matches) << c.change.value << " vs " << c.model.name.value_or("-");
}

}  // namespace
}  // namespace nuvik
