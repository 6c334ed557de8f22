#include <gtest/gtest.h>

#include "nuvik/start/StartSettings.hpp"

namespace nuvik {
namespace {

using Args = std::vector<std::string>;
using P = StartPermission;

TEST(StartSettings, JSONForm) {
    auto empty = WireCoding::decoder().decode<StartSettings>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, StartSettings{});
    EXPECT_EQ(WireCoding::wireEncoder().encode(*empty).value(), "{}");

    StartSettings s{"opus", "high", P::plan};
    EXPECT_EQ(WireCoding::wireEncoder().encode(s).value(), R"({"effort":"high","model":"opus","permission":"plan"})");
    EXPECT_FALSE(WireCoding::decoder().decode<StartSettings>(R"({"permission":"Plan"})"));
    EXPECT_FALSE(WireCoding::decoder().decode<StartSettings>(R"({"model":1})"));
    EXPECT_FALSE(WireCoding::decoder().decode<StartModelOption>(R"({"name":"opus"})"));
    auto nulls = WireCoding::decoder().decode<StartSettings>(R"({"model":null,"effort":null,"permission":null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, StartSettings{});
}

TEST(StartSettings, PermissionTables) {
    EXPECT_EQ(permissionArguments(P::plan), (Args{"--permission-mode", "plan"}));
    EXPECT_EQ(permissionArguments(P::acceptEdits), (Args{"--permission-mode", "acceptEdits"}));
    EXPECT_EQ(permissionArguments(P::readOnly), (Args{"--sandbox", "read-only", "--ask-for-approval", "on-request"}));
    EXPECT_EQ(permissionArguments(P::workspaceWrite),
              (Args{"--sandbox", "workspace-write", "--ask-for-approval", "on-request"}));
    EXPECT_EQ(permissionChoices(StartAgent::claude), (std::vector<P>{P::plan, P::acceptEdits}));
    EXPECT_EQ(permissionChoices(StartAgent::codex), (std::vector<P>{P::readOnly, P::workspaceWrite}));
    EXPECT_TRUE(permissionChoices(StartAgent::opencode).empty());
}

TEST(StartSettings, SupportedRule) {
    const std::vector<StartModelOption> claudeOptions{{"opus", {"high", "max"}}, {"sonnet", {"low"}}};
    struct Case {
        const char* name;
        StartSettings settings;
        StartAgent agent;
        std::vector<StartModelOption> options;
        bool supported;
    } cases[] = {
        {"nothing, claude, no options", {}, StartAgent::claude, {}, true},
        {"nothing, opencode", {}, StartAgent::opencode, claudeOptions, true},
        {"effort without model", {std::nullopt, "high", std::nullopt}, StartAgent::claude, claudeOptions, false},
        {"opus high", {"opus", "high", std::nullopt}, StartAgent::claude, claudeOptions, true},
        {"opus without effort", {"opus", std::nullopt, std::nullopt}, StartAgent::claude, claudeOptions, true},
        {"options lack opus", {"opus", "high", std::nullopt}, StartAgent::claude, {{"sonnet", {"high"}}}, false},
        {"opus option lacks high", {"opus", "high", std::nullopt}, StartAgent::claude, {{"opus", {"max"}}}, false},
        {"effort not on fixed list", {"opus", "ultra", std::nullopt}, StartAgent::claude, {{"opus", {"ultra"}}}, false},
        {"model offered but not fixed", {"claude-opus-4", std::nullopt, std::nullopt}, StartAgent::claude,
         {{"claude-opus-4", {}}}, false},
        {"model in other case", {"Opus", std::nullopt, std::nullopt}, StartAgent::claude, {{"Opus", {}}}, false},
        {"first duplicate counts", {"opus", "high", std::nullopt}, StartAgent::claude,
         {{"opus", {"low"}}, {"opus", {"high"}}}, false},
        {"claude readOnly", {std::nullopt, std::nullopt, P::readOnly}, StartAgent::claude, {}, false},
        {"claude plan", {std::nullopt, std::nullopt, P::plan}, StartAgent::claude, {}, true},
        {"codex plan", {std::nullopt, std::nullopt, P::plan}, StartAgent::codex, {}, false},
        {"opencode any permission", {std::nullopt, std::nullopt, P::readOnly}, StartAgent::opencode, {}, false},
        {"opencode any model", {"opus", std::nullopt, std::nullopt}, StartAgent::opencode, claudeOptions, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.settings.supported(c.agent, c.options), c.supported) << c.name;
        EXPECT_EQ(c.settings.launchArguments(c.agent, c.options).has_value(), c.supported) << c.name;
    }
}

TEST(StartSettings, LaunchArgumentsInOrder) {
    const std::vector<StartModelOption> codexOptions{{"gpt-6-sol", {"low", "high"}}};
    EXPECT_EQ(StartSettings({"gpt-6-sol", "low", P::workspaceWrite}).launchArguments(StartAgent::codex, codexOptions),
              (Args{"--model", "gpt-6-sol", "-c", "model_reasoning_effort=\"low\"", "--sandbox", "workspace-write",
                    "--ask-for-approval", "on-request"}));
    EXPECT_EQ(StartSettings({"opus", "high", P::acceptEdits})
                  .launchArguments(StartAgent::claude, {{"opus", {"high"}}}),
              (Args{"--model", "opus", "--effort", "high", "--permission-mode", "acceptEdits"}));
    for (StartAgent agent : allStartAgents) EXPECT_EQ(StartSettings{}.launchArguments(agent, {}), Args{});
}

TEST(StartSettings, ClientValuesNeverReachTheCommandLineUnchecked) {
    // An option list from a confused host still cannot smuggle an option or a
    // quote through: the fixed lists decide.
    const std::vector<StartModelOption> hostile{{"--dangerously-skip-permissions", {}},
                                                {"gpt-6-sol", {"high\" --x=\"", "high"}}};
    EXPECT_EQ(StartSettings({"--dangerously-skip-permissions", std::nullopt, std::nullopt})
                  .launchArguments(StartAgent::claude, hostile),
              std::nullopt);
    EXPECT_EQ(StartSettings({"gpt-6-sol", "high\" --x=\"", std::nullopt}).launchArguments(StartAgent::codex, hostile),
              std::nullopt);
}

}  // namespace
}  // namespace nuvik
