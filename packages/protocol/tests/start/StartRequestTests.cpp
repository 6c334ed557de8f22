#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/start/StartOptions.hpp"
#include "nuvik/start/StartSessionRequest.hpp"
#include "nuvik/start/StartSessionResult.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik {
namespace {

using test::wire;
using test::read;

StartSessionRequest sampleRequest() {
    return {"tmux", "main:1", StartPlace{"repo-1", "/home/u/src/app", "feature/x"}, StartAgent::codex, "Fix the build"};
}

TEST(StartRequest, RecordsEncodeToTheirWireForms) {
    EXPECT_EQ(wire(StartPlace{"r", "/p", std::nullopt}), R"({"path":"/p","repoId":"r"})");
    EXPECT_EQ(wire(sampleRequest()),
              R"({"agent":"codex","brief":"Fix the build","place":{"newBranch":"feature/x","path":"/home/u/src/app",)"
              R"("repoId":"repo-1"},"sourceId":"tmux","targetId":"main:1"})");
    EXPECT_EQ(wire(ResumeSessionRequest{sampleRequest(), "c-1"}).substr(0, 40),
              R"({"conversationId":"c-1","start":{"agent")");
    EXPECT_EQ(wire(RezozeResumeOffer{"abc", "claude --resume x"}),
              R"({"command":"claude --resume x","revision":"abc"})");

    StartSessionResult failed{"q1", std::nullopt, std::nullopt, WireError(WireErrorCode::refused, "No target.")};
    EXPECT_EQ(wire(failed), R"({"error":{"code":"refused","message":"No target."},"requestId":"q1"})");
    EXPECT_EQ(wire(StartSessionResult{"q2", "s1", "/w", std::nullopt}), R"({"cwd":"/w","requestId":"q2","sessionId":"s1"})");
}

TEST(StartRequest, DecodesAndRefuses) {
    auto place = read<StartPlace>(R"({"repoId":"r","path":"/p","newBranch":null,"extra":1})");
    ASSERT_TRUE(place);
    EXPECT_EQ(*place, (StartPlace{"r", "/p", std::nullopt}));

    auto back = read<StartSessionRequest>(wire(sampleRequest()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sampleRequest());

    auto emptyBrief = read<StartSessionRequest>(
        R"({"agent":"opencode","brief":"","place":{"path":"/p","repoId":"r"},"sourceId":"s","targetId":"t"})");
    ASSERT_TRUE(emptyBrief);
    EXPECT_EQ(emptyBrief->agent, StartAgent::opencode);

    const char* refused[] = {
        R"({"agent":"Claude","brief":"","place":{"path":"/p","repoId":"r"},"sourceId":"s","targetId":"t"})",
        R"({"agent":"gemini","brief":"","place":{"path":"/p","repoId":"r"},"sourceId":"s","targetId":"t"})",
        R"({"agent":"claude","place":{"path":"/p","repoId":"r"},"sourceId":"s","targetId":"t"})",
        R"({"agent":"claude","brief":"","place":{"path":"/p"},"sourceId":"s","targetId":"t"})",
        R"({"agent":"claude","brief":"","place":{"path":"/p","repoId":"r","newBranch":3},"sourceId":"s","targetId":"t"})",
    };
    for (const char* text : refused) EXPECT_FALSE(read<StartSessionRequest>(text)) << text;

    auto badResult = read<StartSessionResult>(R"({"requestId":"q","error":{"code":"nope","message":"m"}})");
    ASSERT_FALSE(badResult);
    EXPECT_EQ(describePath(badResult.error().codingPath), "error.code");
}

TEST(StartRequest, OptionsKeepTheirOptionalFieldsAbsent) {
    const std::string minimal =
        R"({"conversations":[{"agent":"claude","id":"c1","title":"Old","updatedAt":"2026-12-01T10:00:00Z"}],)"
        R"("path":"/p","repoId":"r","requestId":"q","targets":[{"id":"t1","sourceId":"tmux","title":"main"}]})";
    auto options = read<StartOptions>(minimal);
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_FALSE(options->managedShell || options->supportsOpenCode || options->launchModels || options->permissionModes);
    EXPECT_EQ(wire(*options), minimal);

    options->permissionModes = std::map<std::string, std::vector<StartPermission>>{{"opencode", {}}};
    options->launchModels =
        std::map<std::string, std::vector<StartModelOption>>{{"claude", {{"opus", {"high", "max"}}}}};
    options->supportsOpenCode = false;
    const std::string full = wire(*options);
    EXPECT_NE(full.find(R"("launchModels":{"claude":[{"efforts":["high","max"],"name":"opus"}]})"), std::string::npos);
    EXPECT_NE(full.find(R"("permissionModes":{"opencode":[]})"), std::string::npos);
    EXPECT_NE(full.find(R"("supportsOpenCode":false)"), std::string::npos);
    auto back = read<StartOptions>(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *options);

    std::string wrongCase = full;
    wrongCase.replace(wrongCase.find(R"("opencode":[])"), 13, R"("codex":["ReadOnly"])");
    EXPECT_FALSE(read<StartOptions>(wrongCase));
}

TEST(StartRequest, ConversationsWithOneIdDifferInTime) {
    RecentConversation a{"c1", StartAgent::claude, "T", DateCoding::parse("2026-12-01T10:00:00Z").value()};
    RecentConversation b = a;
    b.updatedAt += std::chrono::seconds(1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id, b.id);
}

TEST(StartRequest, BriefArguments) {
    for (StartAgent agent : allStartAgents) EXPECT_TRUE(briefArguments(agent, "").empty());
    EXPECT_EQ(briefArguments(StartAgent::claude, "-rf everything"), (std::vector<std::string>{"--", "-rf everything"}));
    EXPECT_EQ(briefArguments(StartAgent::codex, "  "), (std::vector<std::string>{"--", "  "}));
    EXPECT_EQ(briefArguments(StartAgent::opencode, "fix the \"tests\"; rm x"),
              (std::vector<std::string>{"--prompt=fix the \"tests\"; rm x"}));
}

TEST(StartRequest, BriefLimitCountsBytes) {
    std::string twoByte;
    for (int i = 0; i < 8192; ++i) twoByte += "\xC3\xA9";
    EXPECT_LE(static_cast<std::int64_t>(twoByte.size()), WireLimits::maxStartBriefBytes);
    EXPECT_GT(static_cast<std::int64_t>((twoByte + "a").size()), WireLimits::maxStartBriefBytes);
}

TEST(StartAgentRaw, RawValuesAreExact) {
    EXPECT_EQ(fromRawValue<StartAgent>("codex"), StartAgent::codex);
    EXPECT_EQ(fromRawValue<StartAgent>("Codex"), std::nullopt);
    EXPECT_EQ(rawValue(StartAgent::opencode), "opencode");
    EXPECT_EQ(fromRawValue<StartPermission>("acceptEdits"), StartPermission::acceptEdits);
    EXPECT_EQ(fromRawValue<StartPermission>("read-only"), std::nullopt);
}

}  // namespace
}  // namespace nuvik
