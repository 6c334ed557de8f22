#include <gtest/gtest.h>

#include "Sources/AgentLaunch.hpp"

namespace nuvik::host::testing {
namespace {

const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

std::vector<StartModelOption> claudeOptions() {
    return {{"opus", {"low", "medium", "high", "xhigh", "max"}}, {"sonnet", {"low", "medium", "high"}}, {"haiku", {}}};
}

TEST(AgentLaunchTest, RefusesInTheOrderOfItsChecks) {
    struct Case {
        std::string name;
        std::string cwd;
        StartAgent agent;
        std::string brief;
        std::optional<std::string> conversation;
        StartSettings settings;
        std::vector<StartModelOption> options;
        WireErrorCode code;
        std::string message;
    };
    const std::string invalid = "The brief or folder is invalid.";
    const std::string unsupported = "Choose model and effort settings supported for this new session.";
    const std::vector<Case> cases = {
        {"brief one byte too long wins over a bad folder", "relative", StartAgent::claude, std::string(16385, 'b'),
         std::nullopt, {}, {}, WireErrorCode::tooLarge, "The brief can be at most 16 KB."},
        {"NUL in the brief", "/w", StartAgent::claude, std::string("a\0b", 3), std::nullopt, {}, {},
         WireErrorCode::refused, invalid},
        {"relative folder", "w/x", StartAgent::claude, "", std::nullopt, {}, {}, WireErrorCode::refused, invalid},
        {"NUL in the folder", std::string("/w\0x", 4), StartAgent::codex, "", std::nullopt, {}, {},
         WireErrorCode::refused, invalid},
        {"folder of 1025 characters", "/" + std::string(1024, 'a'), StartAgent::claude, "", std::nullopt, {}, {},
         WireErrorCode::refused, invalid},
        {"OpenCode resume", "/w", StartAgent::opencode, "", uuid, {}, {}, WireErrorCode::notSupported,
         "Choose a new conversation for OpenCode."},
        {"conversation that is no UUID", "/w", StartAgent::codex, "", "abc", {}, {}, WireErrorCode::refused,
         "Choose a conversation listed for this folder."},
        {"effort without a model", "/w", StartAgent::claude, "", std::nullopt, {std::nullopt, "high", std::nullopt},
         claudeOptions(), WireErrorCode::notSupported, unsupported},
        {"model offered but unknown to the agent", "/w", StartAgent::claude, "", std::nullopt,
         {"opus-9", std::nullopt, std::nullopt}, {{"opus-9", {}}}, WireErrorCode::notSupported, unsupported},
        {"known model not offered here", "/w", StartAgent::claude, "", std::nullopt,
         {"sonnet", std::nullopt, std::nullopt}, {{"opus", {}}}, WireErrorCode::notSupported, unsupported},
        {"effort the model does not offer", "/w", StartAgent::claude, "", std::nullopt, {"sonnet", "max", std::nullopt},
         claudeOptions(), WireErrorCode::notSupported, unsupported},
        {"permission of another agent", "/w", StartAgent::claude, "", std::nullopt,
         {std::nullopt, std::nullopt, StartPermission::readOnly}, {}, WireErrorCode::notSupported, unsupported},
        {"resume with a permission mode", "/w", StartAgent::claude, "", uuid,
         {std::nullopt, std::nullopt, StartPermission::plan}, {}, WireErrorCode::notSupported, unsupported},
        {"resume with a model", "/w", StartAgent::claude, "", uuid, {"opus", std::nullopt, std::nullopt},
         claudeOptions(), WireErrorCode::notSupported, unsupported},
    };
    for (const auto& c : cases) {
        auto made = AgentLaunch::make(c.cwd, c.agent, c.brief, c.conversation, c.settings, c.options);
        ASSERT_FALSE(made.has_value()) << c.name;
        EXPECT_EQ(made.error(), WireError(c.code, c.message)) << c.name;
    }
}

TEST(AgentLaunchTest, AcceptsTheLimitsExactly) {
    // 1024 characters of three bytes each.
    std::string folder = "/";
    for (int i = 0; i < 1023; ++i) folder += "\u00E9\u0301";
    auto wide = AgentLaunch::make(folder, StartAgent::claude, std::string(16384, 'b'), std::nullopt, {}, {});
    ASSERT_TRUE(wide.has_value()) << wide.error().message;
    EXPECT_EQ(wide->brief.size(), 16384u);
    EXPECT_EQ(wide->cwd, folder);
}

TEST(AgentLaunchTest, BuildsTheArgumentVectorOfEachAgent) {
    struct Case {
        std::string name;
        StartAgent agent;
        std::optional<std::string> conversation;
        StartSettings settings;
        std::vector<StartModelOption> options;
        std::vector<std::string> arguments;
    };
    const std::vector<StartModelOption> codex = {{"gpt-6-sol", {"low", "high"}}};
    const std::vector<Case> cases = {
        {"plain claude", StartAgent::claude, std::nullopt, {}, {}, {"claude"}},
        {"claude with everything", StartAgent::claude, std::nullopt, {"opus", "xhigh", StartPermission::plan},
         claudeOptions(),
         {"claude", "--model", "opus", "--effort", "xhigh", "--permission-mode", "plan"}},
        {"claude resume", StartAgent::claude, uuid, {}, {}, {"claude", "--resume", uuid}},
        {"codex with a quoted effort and a sandbox", StartAgent::codex, std::nullopt,
         {"gpt-6-sol", "high", StartPermission::workspaceWrite}, codex,
         {"codex", "--model", "gpt-6-sol", "-c", "model_reasoning_effort=\"high\"", "--sandbox", "workspace-write",
          "--ask-for-approval", "on-request"}},
        {"codex read-only", StartAgent::codex, std::nullopt, {std::nullopt, std::nullopt, StartPermission::readOnly},
         {}, {"codex", "--sandbox", "read-only", "--ask-for-approval", "on-request"}},
        {"codex resume", StartAgent::codex, uuid, {}, {}, {"codex", "resume", uuid}},
        {"plain opencode", StartAgent::opencode, std::nullopt, {}, {}, {"opencode"}},
    };
    for (const auto& c : cases) {
        auto made = AgentLaunch::make("/work", c.agent, "hello", c.conversation, c.settings, c.options);
        ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error().message;
        EXPECT_EQ(made->executable, "/usr/bin/env") << c.name;
        EXPECT_EQ(made->arguments, c.arguments) << c.name;
        EXPECT_EQ(made->brief, "hello") << c.name;
        EXPECT_EQ(made->settings, c.settings) << c.name;
    }
}

}  // namespace
}  // namespace nuvik::host::testing
