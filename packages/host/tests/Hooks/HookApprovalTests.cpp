#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "Hooks/ClaudePermissionHook.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"

namespace nuvik::host {
namespace {

const Date now = Date(std::chrono::seconds(1'700'000'000));

struct Held {
    ClaudePermissionHook hook;
    std::string body;
};

Held heldFrom(const std::string& body) {
    auto hook = ClaudePermissionHook::parse(body);
    EXPECT_TRUE(hook.has_value()) << body;
    return {hook.value_or(ClaudePermissionHook{}), body};
}

std::string bodyFor(const std::string& tool, const std::string& input, const std::string& cwd = "/w") {
    return R"({"session_id":"s","cwd":")" + cwd + R"(","tool_name":")" + tool + R"(","tool_input":)" + input + "}";
}

TEST(HookApproval, IdentifierIsFreshButEndsInTheBodyDigest) {
    const auto held = heldFrom(bodyFor("Bash", R"({"command":"ls"})"));
    const auto first = held.hook.approval(AgentKind::claude, held.body, now);
    const auto second = held.hook.approval(AgentKind::claude, held.body, now);
    const std::regex shape("hook-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-[0-9a-f]{64}");
    EXPECT_TRUE(std::regex_match(first.request.id, shape)) << first.request.id;
    EXPECT_EQ(first.request.id.size(), 106u);
    EXPECT_NE(first.request.id, second.request.id);
    EXPECT_TRUE(first.request.id.ends_with("-" + ApprovalEvidence::hash(held.body)));
    EXPECT_EQ(second.request.id.substr(42), first.request.id.substr(42));
    // Without the raw body the compact tool input is hashed.
    EXPECT_TRUE(held.hook.approval(AgentKind::claude, std::nullopt, now)
                    .request.id.ends_with(ApprovalEvidence::hash(R"({"command":"ls"})")));
    EXPECT_EQ(first.request.askedAt, now);
}

TEST(HookApproval, ClaudeShowsTheCommandAndWorkingDirectory) {
    const auto held = heldFrom(bodyFor("Bash", R"({"command":"ls -la","description":"List"})", "/home/u/p"));
    const auto approval = held.hook.approval(AgentKind::claude, held.body, now);
    EXPECT_EQ(approval.request.detail, "ls -la\n\nWorking directory: /home/u/p");
    EXPECT_EQ(approval.request.summary, "List");
    EXPECT_EQ(approval.request.evidenceComplete, true);
    EXPECT_EQ(approval.request.pages, std::nullopt);
    EXPECT_EQ(approval.evidence, std::nullopt);
}

TEST(HookApproval, ClaudeToolWithoutItsOwnDescriptionShowsTheRawBody) {
    const auto held = heldFrom(bodyFor("mcp__db__query", R"({"sql":"select 1"})"));
    const auto approval = held.hook.approval(AgentKind::claude, held.body, now);
    EXPECT_EQ(approval.request.detail, held.body + "\n\nWorking directory: /w");
    EXPECT_EQ(approval.request.evidenceComplete, true);
}

TEST(HookApproval, LongDetailIsReplacedAndOfferedAsEvidence) {
    const std::string command(20'000, 'c');
    const auto held = heldFrom(bodyFor("Bash", R"({"command":")" + command + "\"}"));
    const auto approval = held.hook.approval(AgentKind::claude, held.body, now);
    EXPECT_EQ(approval.request.detail, "Review the complete request.");
    EXPECT_EQ(approval.request.evidenceComplete, false);
    ASSERT_TRUE(approval.evidence);
    EXPECT_EQ(*approval.evidence, command + "\n\n" + held.body);
    ASSERT_TRUE(approval.request.pages);
    EXPECT_EQ(approval.request.pages->byteCount, static_cast<std::int64_t>(approval.evidence->size()));
    EXPECT_EQ(approval.request.pages->digest, ApprovalEvidence::hash(*approval.evidence));
    // The pages digest is of the evidence, the id's of the body alone.
    EXPECT_FALSE(approval.request.id.ends_with(approval.request.pages->digest));
}

TEST(HookApproval, SummaryAndDetailAreBoundedInBytes) {
    const auto exact = heldFrom(bodyFor("Bash", R"({"command":"x","description":")" + std::string(200, 'd') + "\"}"));
    EXPECT_EQ(exact.hook.approval(AgentKind::claude, exact.body, now).request.summary, std::string(200, 'd'));
    const auto over = heldFrom(bodyFor("Bash", R"({"command":"x","description":")" + std::string(201, 'd') + "\"}"));
    const auto cut = over.hook.approval(AgentKind::claude, over.body, now);
    EXPECT_EQ(cut.request.summary, "Review the complete request.");
    EXPECT_EQ(cut.request.evidenceComplete, false);
    EXPECT_TRUE(cut.evidence);
    // Few characters, many bytes: within 16,384 characters but not bytes.
    std::string wide;
    for (int i = 0; i < 6'000; ++i) wide += "\xE2\x82\xAC";
    const auto euros = heldFrom(bodyFor("Bash", R"({"command":")" + wide + "\"}"));
    const auto bounded = euros.hook.approval(AgentKind::claude, euros.body, now);
    EXPECT_EQ(bounded.request.detail, "Review the complete request.");
    EXPECT_EQ(bounded.request.evidenceComplete, false);
}

TEST(HookApproval, ToolNameOverItsByteBoundIsShownAsTool) {
    std::string exact;
    for (int i = 0; i < 128; ++i) exact += "\xF0\x9F\x98\x80";  // 512 bytes, 128 characters
    const auto fits = heldFrom(bodyFor(exact, "{}"));
    EXPECT_EQ(fits.hook.approval(AgentKind::claude, fits.body, now).request.tool, exact);
    const std::string combined = "\xF0\x9F\x98\x80\xEF\xB8\x8F";  // one character, 7 bytes
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += combined;
    const auto over = heldFrom(bodyFor(wide, "{}"));
    const auto approval = over.hook.approval(AgentKind::claude, over.body, now);
    EXPECT_EQ(approval.request.tool, "Tool");
    EXPECT_EQ(approval.request.evidenceComplete, false);
}

TEST(HookApproval, CodexShowsCommandThenBodyAsAToolUse) {
    const auto held = heldFrom(bodyFor("exec_command", R"({"command":"cargo test"})"));
    const auto approval = held.hook.approval(AgentKind::codex, held.body, now);
    EXPECT_EQ(approval.request.detail, "cargo test\n\n" + held.body);
    EXPECT_EQ(approval.request.kind, PermissionRequest::Kind::toolUse);
    EXPECT_EQ(approval.request.evidenceComplete, true);
    EXPECT_EQ(approval.evidence, std::nullopt);

    const auto other = heldFrom(bodyFor("AskUserQuestion",
                                        R"({"questions":[{"question":"Q","options":[{"label":"A"}]}]})"));
    const auto asked = other.hook.approval(AgentKind::codex, other.body, now);
    EXPECT_EQ(asked.request.kind, PermissionRequest::Kind::toolUse);
    EXPECT_TRUE(asked.request.choices.empty());
    EXPECT_TRUE(asked.request.detail.starts_with(other.hook.toolInput.compactText() + "\n\n"));

    // A shell tool without a usable command can be neither shown whole nor offered.
    for (const char* input : {R"({"command":["ls"]})", R"({"command":" \n\t"})", R"({"cwd":"/"})"}) {
        const auto bad = heldFrom(bodyFor("exec_command", input));
        const auto refused = bad.hook.approval(AgentKind::codex, bad.body, now);
        EXPECT_EQ(refused.request.evidenceComplete, false) << input;
        EXPECT_EQ(refused.request.pages, std::nullopt) << input;
        EXPECT_EQ(refused.evidence, std::nullopt) << input;
    }
}

TEST(HookApproval, QuestionsThatDoNotFitOfferNoEvidence) {
    const auto two = heldFrom(bodyFor("AskUserQuestion", R"({"questions":[{"question":"1"},{"question":"2"}]})"));
    const auto approval = two.hook.approval(AgentKind::claude, two.body, now);
    EXPECT_EQ(approval.request.kind, PermissionRequest::Kind::toolUse);
    EXPECT_EQ(approval.request.question, std::nullopt);
    EXPECT_EQ(approval.request.evidenceComplete, false);
    EXPECT_EQ(approval.evidence, std::nullopt);

    const auto one = heldFrom(bodyFor("AskUserQuestion",
                                      R"({"questions":[{"question":"Q","header":"H","options":[{"label":"A"}]}]})"));
    const auto fine = one.hook.approval(AgentKind::claude, one.body, now);
    EXPECT_EQ(fine.request.evidenceComplete, true);
    EXPECT_EQ(fine.request.detail, "Q\n\nH\n\nWorking directory: /w");
    EXPECT_TRUE(fine.request.question);
}

TEST(HookApproval, HugeEvidenceIsTheBodyAlone) {
    // Header (the command) and body together pass 16 MiB; the body alone does not.
    const std::string command(9'000'000, 'c');
    const auto hook = ClaudePermissionHook::make("s", "/w", "Bash", JSONValue(JSONValue::Object{{"command", command}}),
                                                 std::nullopt);
    const std::string body = bodyFor("Bash", R"({"command":")" + command + "\"}");
    const auto approval = hook.approval(AgentKind::claude, body, now);
    ASSERT_TRUE(approval.evidence);
    EXPECT_EQ(*approval.evidence, body);
    EXPECT_EQ(approval.request.pages->byteCount, static_cast<std::int64_t>(body.size()));
}

}  // namespace
}  // namespace nuvik::host
