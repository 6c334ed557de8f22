#include <gtest/gtest.h>

#include "PushTestSupport.hpp"
#include "nuvik/push/PushActionBinding.hpp"
#include "nuvik/push/PushReference.hpp"

namespace nuvik::test {
namespace {

TEST(PushReference, KnownAnswersAndForm) {
    // Published SHA-256 vectors of "" and "abc", cut to 32 digits.
    EXPECT_EQ(PushReference::forSession(""), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(PushReference::forSession("abc"), "ba7816bf8f01cfea414140de5dae2223");
    for (std::string id : {"s-1", "8C1D2E3F-0000-4000-8000-000000000001", "ümlaut/ñ"}) {
        auto ref = PushReference::forSession(id);
        EXPECT_EQ(ref, sha256Hex(id).substr(0, 32));
        EXPECT_TRUE(PushReference::isValid(ref));
        EXPECT_EQ(ref, PushReference::forSession(id));
    }
}

TEST(PushReference, ValidityRefusals) {
    std::string good = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(PushReference::isValid(good));
    for (std::string bad : {good.substr(1), good + "0", std::string("0123456789ABCDEF0123456789abcdef"),
                            std::string("0123456789abcdeg0123456789abcdef"), std::string(32, ' '),
                            std::string("0123456789abcdef0123456789abcde\xC3")})
        EXPECT_FALSE(PushReference::isValid(bad)) << bad;
}

TEST(PushReference, FocusIsTheReferenceOfThePrefixedText) {
    EXPECT_EQ(PushReference::focus("0a1b2c3d4e5f6071", "ba7816bf8f01cfea414140de5dae2223"),
              sha256Hex("nuvik-focus-v1/0a1b2c3d4e5f6071/ba7816bf8f01cfea414140de5dae2223").substr(0, 32));
    EXPECT_EQ(PushReference::focus("", ""), sha256Hex("nuvik-focus-v1//").substr(0, 32));
}

PushActionSource permissionRow(std::string id, bool toolUse = true, std::string tool = "Bash",
                               std::optional<bool> evidence = std::nullopt) {
    PushActionSource row;
    row.sessionId = "session-1";
    row.canAnswerPermission = true;
    row.pendingPermission = PushActionSource::Permission{std::move(id), toolUse, std::move(tool), evidence,
                                                         R"({"id":"x","summary":"Run ls"})"};
    return row;
}

TEST(PushActionBinding, PermissionBindingDigestAndAnswerID) {
    auto binding = PushActionBinding::make(permissionRow("hook-42"));
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->session, PushReference::forSession("session-1"));
    auto digest = sha256Hex(R"({"id":"x","summary":"Run ls"})");
    EXPECT_EQ(binding->subject, PushActionBinding::Subject(PushActionBindingSubjectPermission{
                                    "hook-42", digest, PushActionBinding::Kind::tool}));
    EXPECT_EQ(binding->answerID(), "push/" + binding->session + "/hook-42/" + digest);
    auto answer = binding->answerID().value_or("");
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '/'), 3);

    // Another encoding of the request (a changed summary) changes the identifier.
    auto changed = permissionRow("hook-42");
    changed.pendingPermission->encodedRequest = R"({"id":"x","summary":"Run rm"})";
    EXPECT_NE(PushActionBinding::make(changed)->answerID(), binding->answerID());
}

TEST(PushActionBinding, KindTable) {
    using K = PushActionBinding::Kind;
    struct Case {
        const char* name;
        PushActionSource row;
        K kind;
    } cases[] = {
        {"hook tool use", permissionRow("hook-1", true), K::tool},
        {"tool use without hook prefix", permissionRow("screen-1", true), K::reviewOnly},
        {"hook question, Screen", permissionRow("hook-1", false, "Screen", true), K::reviewOnly},
        {"hook question, complete", permissionRow("hook-1", false, "AskUserQuestion", true), K::question},
        {"hook question, incomplete", permissionRow("hook-1", false, "AskUserQuestion", false), K::reviewQuestion},
        {"hook question, no evidence", permissionRow("hook-1", false, "AskUserQuestion"), K::reviewQuestion},
        {"question without prefix", permissionRow("Hook-1", false, "AskUserQuestion", true), K::reviewOnly},
    };
    for (const auto& c : cases) {
        auto binding = PushActionBinding::make(c.row);
        ASSERT_TRUE(binding) << c.name;
        EXPECT_EQ(std::get<PushActionBindingSubjectPermission>(binding->subject).kind, c.kind) << c.name;
    }
}

TEST(PushActionBinding, RowsThatYieldNothingOrAMessage) {
    auto revision = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value();

    auto noAnswer = permissionRow("hook-1");
    noAnswer.canAnswerPermission = false;
    noAnswer.broadcastRevision = revision;
    noAnswer.hasBroadcastState = true;
    EXPECT_FALSE(PushActionBinding::make(noAnswer)) << "a permission without the capability hides the message";

    EXPECT_TRUE(PushActionBinding::make(permissionRow(std::string(160, 'a'))));
    EXPECT_FALSE(PushActionBinding::make(permissionRow(std::string(161, 'a'))));

    auto unencodable = permissionRow("hook-1");
    unencodable.pendingPermission->encodedRequest.reset();
    EXPECT_FALSE(PushActionBinding::make(unencodable));

    PushActionSource message;
    message.sessionId = "s";
    message.broadcastRevision = revision;
    EXPECT_FALSE(PushActionBinding::make(message)) << "no broadcast state";
    message.hasBroadcastState = true;
    auto binding = PushActionBinding::make(message);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->answerID(), std::nullopt);
    EXPECT_EQ(wire(*binding), R"({"session":")" + PushReference::forSession("s") +
                                      R"(","subject":{"message":{"revision":"0F8FAD5B-D9CB-469F-A165-70867728950E"}}})");
    EXPECT_FALSE(PushActionBinding::make(PushActionSource{"s", true, std::nullopt, std::nullopt, true}));
}

TEST(PushActionBinding, WireForms) {
    auto text = R"({"session":"ab","subject":{"permission":{"digest":"d","id":"hook-1","kind":"reviewQuestion"}}})";
    auto decoded = read<PushActionBinding>(text);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, (PushActionBinding{"ab", PushActionBindingSubjectPermission{
                                                     "hook-1", "d", PushActionBinding::Kind::reviewQuestion}}));
    EXPECT_EQ(wire(*decoded), text);

    for (const char* bad : {
             R"({"session":"ab","subject":{}})",
             R"({"session":"ab","subject":{"permission":{"digest":"d","id":"i","kind":"tool"},"message":{"revision":"0F8FAD5B-D9CB-469F-A165-70867728950E"}}})",
             R"({"session":"ab","subject":{"answer":{"id":"i"}}})",
             R"({"session":"ab","subject":{"permission":{"digest":"d","id":"i"}}})",
             R"({"session":"ab","subject":{"permission":{"digest":"d","id":"i","kind":"Tool"}}})",
             R"({"session":"ab","subject":{"message":{}}})",
             R"({"subject":{"message":{"revision":"0F8FAD5B-D9CB-469F-A165-70867728950E"}}})",
         })
        EXPECT_FALSE(read<PushActionBinding>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test

#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::test {
namespace {

const Date askedAt = DateCoding::parse("2026-12-17T08:00:00Z").value();

SessionSummary row(std::optional<PermissionRequest> pending, SessionCapabilities capabilities, SessionState state) {
    return SessionSummary::make("session-7", "Fix login", "claude", std::nullopt, "tmux", "/repo", state,
                                StatusSource::hook, askedAt, "/repo", "main", std::nullopt, capabilities,
                                std::move(pending), std::nullopt);
}

TEST(PushActionBinding, FromSessionRow) {
    auto request = PermissionRequest::make("hook-9", PermissionRequest::Kind::toolUse, "Bash", "Run ls", "ls -la",
                                           {"Allow", "Deny"}, askedAt);
    auto summary = row(request, {SessionCapabilities::answerPermission, SessionCapabilities::sendText},
                       SessionState::needsYou(NeedsYouReason::permission));
    auto binding = PushActionBinding::make(summary);
    ASSERT_TRUE(binding);
    auto encoded = WireCoding::wireEncoder().encode(request).value();
    EXPECT_EQ(binding->subject, PushActionBinding::Subject(PushActionBindingSubjectPermission{
                                    "hook-9", sha256Hex(encoded), PushActionBinding::Kind::tool}));
    EXPECT_EQ(binding->session, PushReference::forSession("session-7"));

    // The same second gives the same digest; another summary another one.
    auto sameSecond = request;
    sameSecond.askedAt += std::chrono::milliseconds(400);
    auto moved = summary;
    moved.pendingPermission = sameSecond;
    EXPECT_EQ(PushActionBinding::make(moved)->answerID(), binding->answerID());
    auto reworded = summary;
    reworded.pendingPermission->summary = "Run ls -R";
    EXPECT_NE(PushActionBinding::make(reworded)->answerID(), binding->answerID());

    auto question = PermissionRequest::make("hook-10", PermissionRequest::Kind::question, "AskUserQuestion", "Which?",
                                            "", {"A", "B"}, askedAt, true);
    auto asked = row(question, {SessionCapabilities::answerPermission}, SessionState::needsYou(NeedsYouReason::question));
    EXPECT_EQ(std::get<PushActionBindingSubjectPermission>(PushActionBinding::make(asked)->subject).kind,
              PushActionBinding::Kind::question);

    auto unanswerable = row(request, {SessionCapabilities::sendText}, SessionState::needsYou(NeedsYouReason::permission));
    unanswerable.broadcastRevision = UUID::random();
    EXPECT_FALSE(PushActionBinding::make(unanswerable));
}

TEST(PushActionBinding, FromSessionRowWithQueuedMessage) {
    auto idle = row(std::nullopt, {SessionCapabilities::sendText}, SessionState::idle());
    EXPECT_FALSE(PushActionBinding::make(idle)) << "no revision";
    idle.broadcastRevision = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    auto binding = PushActionBinding::make(idle);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->subject, PushActionBinding::Subject(PushActionBindingSubjectMessage{*idle.broadcastRevision}));

    auto working = idle;
    working.state = SessionState::working();
    EXPECT_FALSE(PushActionBinding::make(working)) << "no broadcast state while working";
    auto heuristic = idle;
    heuristic.statusSource = StatusSource::heuristic;
    EXPECT_FALSE(PushActionBinding::make(heuristic));
}

}  // namespace
}  // namespace nuvik::test
