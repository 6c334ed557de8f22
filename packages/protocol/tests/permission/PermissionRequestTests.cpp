#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::test {
namespace {

using Kind = PermissionRequest::Kind;
using Decision = PermissionDecision;

Date at(const char* text) { return DateCoding::parse(text).value(); }

const std::string digest = ApprovalEvidence::of("rm -rf build && make").digest;

PermissionRequest toolUse(std::optional<bool> complete, bool withPages = true) {
    auto r = PermissionRequest::make("p1", Kind::toolUse, "Bash", "Run a command", "rm -rf build", {"Yes", "No"},
                                     at("2026-02-03T04:05:06Z"), complete, "No");
    if (withPages) r.pages = ApprovalEvidence::of("rm -rf build && make");
    return r;
}

PermissionRequest questionRequest(std::string tool, std::optional<bool> complete, bool withQuestion = true) {
    std::optional<PermissionRequest::Question> q;
    if (withQuestion) q = PermissionRequest::Question{"Plan", "Proceed?", {"go on", "stop"}, true};
    auto r = PermissionRequest::make("q1", Kind::question, std::move(tool), "Question", "Proceed?",
                                     {"Proceed", "Cancel"}, at("2026-02-03T04:05:06Z"), complete, "Cancel", q);
    r.pages = ApprovalEvidence::of("Proceed? full text");
    return r;
}

const Decision allow = PermissionDecisionAllow{};
Decision deny(std::optional<std::string> message = std::nullopt) { return PermissionDecisionDeny{std::move(message)}; }
Decision answer(std::string text) { return PermissionDecisionAnswer{std::move(text)}; }
Decision custom(std::string text) { return PermissionDecisionCustomAnswer{std::move(text)}; }

TEST(PermissionRequest, DenyAnswersEveryRequest) {
    auto screen = questionRequest("Screen", std::nullopt, false);
    screen.pages.reset();
    for (const auto& request : {toolUse(std::nullopt, false), toolUse(true), questionRequest("AskUserQuestion", false), screen}) {
        EXPECT_TRUE(request.permits(deny(), std::nullopt));
        EXPECT_TRUE(request.permits(deny("not now"), std::nullopt));
    }
}

TEST(PermissionRequest, AllowNeedsToolUseAndReviewedEvidence) {
    std::string differs = digest;
    differs.back() = differs.back() == '0' ? '1' : '0';
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        PermissionRequest request;
        std::optional<std::string> reviewed;
        bool expected;
    } cases[] = {
        {"incomplete, no digest", toolUse(false), std::nullopt, false},
        {"incomplete, no pages", toolUse(false, false), digest, false},
        {"incomplete, digest differs", toolUse(false), differs, false},
        {"incomplete, digest in upper case", toolUse(false), upper, false},
        {"incomplete, digest with space", toolUse(false), digest + " ", false},
        {"incomplete, digest matches", toolUse(false), digest, true},
        {"absent completeness, digest matches", toolUse(std::nullopt), digest, true},
        {"complete, no digest", toolUse(true, false), std::nullopt, true},
        {"question, complete", questionRequest("AskUserQuestion", true), std::nullopt, false},
        {"question, reviewed", questionRequest("AskUserQuestion", false), ApprovalEvidence::of("Proceed? full text").digest, false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> reviewed;
        if (c.reviewed) reviewed = *c.reviewed;
        EXPECT_EQ(c.request.permits(allow, reviewed), c.expected) << c.name;
    }
}

TEST(PermissionRequest, AnswerRules) {
    const std::string qDigest = ApprovalEvidence::of("Proceed? full text").digest;
    auto screen = questionRequest("Screen", true);
    auto screenUnlisted = screen;
    screenUnlisted.choices = {"Proceed"};
    auto noRefusal = questionRequest("AskUserQuestion", false);
    noRefusal.refusalChoice.reset();
    struct Case {
        const char* name;
        PermissionRequest request;
        Decision decision;
        std::optional<std::string> reviewed;
        bool expected;
    } cases[] = {
        {"tool use never takes an answer", toolUse(true), answer("Yes"), std::nullopt, false},
        {"complete question, any choice", questionRequest("AskUserQuestion", true), answer("Proceed"), std::nullopt, true},
        {"reviewed question, any choice", questionRequest("AskUserQuestion", false), answer("Proceed"), qDigest, true},
        {"unreviewed question, other choice", questionRequest("AskUserQuestion", false), answer("Proceed"), std::nullopt, false},
        {"unreviewed question, refusal", questionRequest("AskUserQuestion", false), answer("Cancel"), std::nullopt, true},
        {"unreviewed question, refusal in other case", questionRequest("AskUserQuestion", false), answer("cancel"), std::nullopt, false},
        {"unreviewed question without refusal", noRefusal, answer("Cancel"), std::nullopt, false},
        {"screen dialog, refusal", screen, answer("Cancel"), std::nullopt, true},
        {"screen dialog, other choice even complete", screen, answer("Proceed"), qDigest, false},
        {"screen dialog, refusal not listed", screenUnlisted, answer("Cancel"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> reviewed;
        if (c.reviewed) reviewed = *c.reviewed;
        EXPECT_EQ(c.request.permits(c.decision, reviewed), c.expected) << c.name;
    }
}

TEST(PermissionRequest, CustomAnswerRules) {
    const std::string qDigest = ApprovalEvidence::of("Proceed? full text").digest;
    auto complete = questionRequest("AskUserQuestion", true);
    struct Case {
        const char* name;
        PermissionRequest request;
        std::string text;
        std::optional<std::string> reviewed;
        bool expected;
    } cases[] = {
        {"plain words", complete, "Use the other branch", std::nullopt, true},
        {"exactly 32768 bytes", complete, std::string(32768, 'a'), std::nullopt, true},
        {"32769 bytes", complete, std::string(32769, 'a'), std::nullopt, false},
        {"multi-byte at the limit", complete, std::string(32766, 'a') + "\xC3\xA9", std::nullopt, true},
        {"multi-byte over the limit", complete, std::string(32767, 'a') + "\xC3\xA9", std::nullopt, false},
        {"spaces count towards the limit", complete, " " + std::string(32767, 'a') + " ", std::nullopt, false},
        {"spaces around words", complete, "  ok \n", std::nullopt, true},
        {"only spaces and line breaks", complete, " \n\t\r\n ", std::nullopt, false},
        {"only Unicode spaces", complete, "\u3000\u00A0\u2028\u0085", std::nullopt, false},
        {"empty", complete, "", std::nullopt, false},
        {"evidence absent but reviewed", questionRequest("AskUserQuestion", std::nullopt), "ok", qDigest, false},
        {"evidence false", questionRequest("AskUserQuestion", false), "ok", qDigest, false},
        {"no structured question", questionRequest("AskUserQuestion", true, false), "ok", std::nullopt, false},
        {"screen dialog", questionRequest("Screen", true), "ok", std::nullopt, false},
        {"tool use", toolUse(true), "ok", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> reviewed;
        if (c.reviewed) reviewed = *c.reviewed;
        EXPECT_EQ(c.request.permits(custom(c.text), reviewed), c.expected) << c.name;
    }
}

TEST(PermissionRequest, DerivedFlags) {
    EXPECT_TRUE(toolUse(std::nullopt).requiresMacReview());
    EXPECT_TRUE(toolUse(false).requiresMacReview());
    EXPECT_FALSE(toolUse(true).requiresMacReview());
    EXPECT_TRUE(questionRequest("Screen", true).isScreenDialog());
    EXPECT_FALSE(questionRequest("screen", true).isScreenDialog());
    auto screenTool = toolUse(true);
    screenTool.tool = "Screen";
    EXPECT_FALSE(screenTool.isScreenDialog());

    auto decoded = WireCoding::decoder().decode<PermissionRequest>(
        R"({"askedAt":"2026-02-03T04:05:06Z","choices":[],"detail":"d","id":"p","kind":"toolUse","summary":"s","tool":"Bash"})");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->requiresMacReview());
}

TEST(PermissionRequest, PendingWhenAttachedOrStateSaysSo) {
    EXPECT_TRUE(isPermissionPending(std::nullopt, SessionState::needsYou(NeedsYouReason::permission)));
    EXPECT_TRUE(isPermissionPending(toolUse(true), SessionState::working()));
    EXPECT_FALSE(isPermissionPending(std::nullopt, SessionState::needsYou(NeedsYouReason::question)));
    EXPECT_FALSE(isPermissionPending(std::nullopt, SessionState::idle()));
}

TEST(PermissionRequest, JsonTable) {
    auto full = questionRequest("AskUserQuestion", true);
    const std::string fullJson =
        R"({"askedAt":"2026-02-03T04:05:06Z","choices":["Proceed","Cancel"],"detail":"Proceed?","evidenceComplete":true,)"
        R"("id":"q1","kind":"question","pages":{"byteCount":18,"digest":")" + full.pages->digest + R"("},)"
        R"("question":{"descriptions":["go on","stop"],"header":"Plan","offersChat":true,"text":"Proceed?"},)"
        R"("refusalChoice":"Cancel","summary":"Question","tool":"AskUserQuestion"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(full).value(), fullJson);
    auto back = WireCoding::decoder().decode<PermissionRequest>(fullJson);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, full);

    auto minimal = PermissionRequest::make("p/1", Kind::toolUse, "Edit", "s", "d", {}, at("2026-02-03T04:05:06Z"));
    const std::string minimalJson =
        R"({"askedAt":"2026-02-03T04:05:06Z","choices":[],"detail":"d","id":"p/1","kind":"toolUse","summary":"s","tool":"Edit"})";
    EXPECT_EQ(WireCoding::wireEncoder().encode(minimal).value(), minimalJson);
    EXPECT_FALSE(minimal.pages);

    using K = DecodingError::Kind;
    struct Bad {
        std::string json;
        K kind;
        const char* path;
    } refusals[] = {
        {R"({"askedAt":"2026-02-03T04:05:06Z","choices":[],"detail":"d","id":"p","kind":"ToolUse","summary":"s","tool":"t"})", K::dataCorrupted, "kind"},
        {R"({"askedAt":"2026-02-03T04:05:06Z","detail":"d","id":"p","kind":"toolUse","summary":"s","tool":"t"})", K::keyNotFound, ""},
        {R"({"choices":[],"detail":"d","id":"p","kind":"toolUse","summary":"s","tool":"t"})", K::keyNotFound, ""},
        {R"({"askedAt":"2026-02-03T04:05:06Z","choices":[],"detail":"d","id":"p","kind":"question","summary":"s","tool":"t",)"
         R"("question":{"header":"h","text":"t","descriptions":[]}})", K::keyNotFound, "question"},
        {R"({"askedAt":"2026-02-03T04:05:06Z","choices":[],"detail":"d","id":"p","kind":"toolUse","summary":"s","tool":"t",)"
         R"("evidenceComplete":"yes"})", K::typeMismatch, "evidenceComplete"},
    };
    for (const auto& c : refusals) expectDecodeFailure<PermissionRequest>(c.json, c.kind, c.path);
}

TEST(PermissionDecision, JsonTable) {
    struct Case {
        const char* json;
        Decision value;
    } cases[] = {
        {R"({"allow":{}})", allow},
        {R"({"deny":{}})", deny()},
        {R"({"deny":{"message":"Not in prod"}})", deny("Not in prod")},
        {R"({"answer":{"_0":"Proceed"}})", answer("Proceed")},
        {R"({"customAnswer":{"_0":"Use main/"}})", custom("Use main/")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WireCoding::wireEncoder().encode(c.value).value(), c.json);
        auto back = WireCoding::decoder().decode<Decision>(c.json);
        ASSERT_TRUE(back) << c.json;
        EXPECT_EQ(*back, c.value);
    }
    auto nullMessage = WireCoding::decoder().decode<Decision>(R"({"deny":{"message":null},"requestId":"x"})");
    ASSERT_TRUE(nullMessage);
    EXPECT_EQ(*nullMessage, deny());

    using K = DecodingError::Kind;
    struct Bad {
        const char* json;
        K kind;
    } refusals[] = {
        {R"({"allow":{},"deny":{}})", K::typeMismatch},
        {R"({})", K::typeMismatch},
        {R"({"approve":{}})", K::typeMismatch},
        {R"({"allow":true})", K::typeMismatch},
        {R"({"answer":{}})", K::keyNotFound},
        {R"({"customAnswer":{"_0":1}})", K::typeMismatch},
    };
    for (const auto& c : refusals) {
        auto r = WireCoding::decoder().decode<Decision>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().kind, c.kind) << c.json << ": " << r.error().message();
    }
    EXPECT_EQ(WireCoding::decoder().decode<Decision>(R"({"allow":{},"deny":{}})").error().debugDescription,
              "Invalid number of keys found, expected one.");
}

}  // namespace
}  // namespace nuvik::test
