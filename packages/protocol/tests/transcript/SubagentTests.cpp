#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/transcript/Subagent.hpp"

namespace nuvik::test {
namespace {

using test::wire;

using Status = SubagentSummary::Status;
const std::string ellipsis = "\u2026";

Date at(const char* text) { return DateCoding::parse(text).value(); }

SubagentSummary sub(std::string id, Status status, std::optional<Date> last = std::nullopt,
                    std::optional<Date> started = std::nullopt) {
    return SubagentSummary{std::move(id), "title", std::nullopt, status, std::nullopt, started, last};
}

std::vector<std::string> ids(const std::vector<SubagentSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SubagentSummary, DisplayOrder) {
    const Date dayAgo = at("2026-05-01T10:00:00Z");
    const Date minuteAgo = at("2026-05-02T09:59:00Z");
    auto list = SubagentSummary::ordered({
        sub("done-recent", Status::done, minuteAgo),
        sub("undated-done", Status::done),
        sub("running-old", Status::running, dayAgo),
        sub("started-only", Status::done, std::nullopt, at("2026-05-02T00:00:00Z")),
        // Last activity alone counts, even before its own start.
        sub("last-before-start", Status::failed, at("2026-05-01T12:00:00Z"), at("2026-05-03T00:00:00Z")),
        sub("b", Status::stopped, dayAgo),
        sub("B", Status::stopped, dayAgo),
        sub("a", Status::stopped, dayAgo),
        sub("running-undated", Status::running),
    });
    EXPECT_EQ(ids(list), (std::vector<std::string>{"running-old", "running-undated", "done-recent", "started-only",
                                                   "last-before-start", "B", "a", "b", "undated-done"}));
}

TEST(SubagentSummary, OrderIsStableAndUsesCanonicalIds) {
    const Date t = at("2026-05-01T10:00:00Z");
    auto first = sub("same", Status::done, t);
    first.title = "first";
    auto second = sub("same", Status::done, t);
    second.title = "second";
    auto list = SubagentSummary::ordered({first, second});
    EXPECT_EQ(list[0].title, "first");
    EXPECT_EQ(list[1].title, "second");

    // "e" + combining acute is canonically "é" (U+00E9), which sorts after "f".
    auto accented = SubagentSummary::ordered({sub("e\xCC\x81", Status::done, t), sub("f", Status::done, t)});
    EXPECT_EQ(accented[0].id, "f");
}

TEST(SubagentSummary, CappedCutsIdsAndTexts) {
    SubagentSummary s{repeat("i", 70), repeat("t", 201), repeat("a", 65), Status::running, repeat("l", 121),
                      at("2026-01-01T00:00:00Z"), at("2026-01-02T00:00:00Z")};
    auto c = s.capped();
    EXPECT_EQ(c.id, repeat("i", 64));
    EXPECT_EQ(c.title, repeat("t", 199) + ellipsis);
    EXPECT_EQ(c.agentType, repeat("a", 63) + ellipsis);
    EXPECT_EQ(c.activityLine, repeat("l", 119) + ellipsis);
    EXPECT_EQ(c.status, s.status);
    EXPECT_EQ(c.startedAt, s.startedAt);
    EXPECT_EQ(c.lastActivityAt, s.lastActivityAt);

    SubagentSummary within{repeat("i", 64), repeat("t", 200), repeat("a", 64), Status::done, repeat("l", 120),
                           std::nullopt, std::nullopt};
    EXPECT_EQ(within.capped(), within);

    // Characters, not bytes.
    const std::string flag = "\U0001F1E9\U0001F1EA";
    SubagentSummary flags{repeat(flag, 70), repeat(flag, 201), std::nullopt, Status::done, std::nullopt,
                          std::nullopt, std::nullopt};
    EXPECT_EQ(flags.capped().id, repeat(flag, 64));
    EXPECT_EQ(flags.capped().title, repeat(flag, 199) + ellipsis);
}

TEST(SubagentSummary, RowListKeepsTwelveInOrderAndNoneForEmpty) {
    std::vector<SubagentSummary> thirteen;
    for (int i = 0; i < 13; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-01-01T00:00:%02dZ", i);
        thirteen.push_back(sub("s" + std::to_string(i), Status::done, at(stamp)));
    }
    auto row = SubagentSummary::rowList(thirteen);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->size(), 12u);
    EXPECT_EQ(row->front().id, "s12");
    EXPECT_EQ(row->back().id, "s1");  // s0, the oldest, is dropped

    EXPECT_EQ(SubagentSummary::rowList(std::vector<SubagentSummary>{}), std::nullopt);
    EXPECT_EQ(SubagentSummary::rowList(std::nullopt), std::nullopt);
    EXPECT_EQ(SubagentSummary::runningCount(std::nullopt), 0u);

    auto capped = SubagentSummary::rowList(std::vector<SubagentSummary>{sub(repeat("x", 70), Status::running)});
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->front().id, repeat("x", 64));
    EXPECT_EQ(SubagentSummary::runningCount(capped), 1u);
}

TEST(SubagentSummary, RowListKeepsIdsDistinctAfterTheCut) {
    const std::string prefix = repeat("p", 64);
    const Date earlier = at("2026-01-01T00:00:00Z");
    const Date later = at("2026-01-02T00:00:00Z");
    std::vector<SubagentSummary> list{
        sub(prefix + "-older", Status::done, earlier),
        sub(prefix + "-newer", Status::done, later),
        sub("other", Status::done, earlier),
        sub("\xC3\xA9", Status::done, earlier),   // é
        sub("e\xCC\x81", Status::done, earlier),  // canonically the same id
    };
    auto row = SubagentSummary::rowList(list);
    ASSERT_TRUE(row);
    // The newer one comes first in display order and is kept.
    ASSERT_EQ(row->size(), 3u);
    EXPECT_EQ((*row)[0].id, prefix);
    EXPECT_EQ((*row)[0].lastActivityAt, later);
    EXPECT_EQ((*row)[1].id, "other");
    EXPECT_EQ((*row)[2].id, "\xC3\xA9");  // the first of the two equivalent spellings
}

TEST(SubagentSummary, RowListFillsTwelveDistinctIds) {
    std::vector<SubagentSummary> list;
    for (int i = 0; i < 12; ++i) list.push_back(sub("dup", Status::done));
    list.push_back(sub("unique", Status::done));
    auto row = SubagentSummary::rowList(list);
    ASSERT_TRUE(row);
    EXPECT_EQ(ids(*row), (std::vector<std::string>{"dup", "unique"}));
}

TEST(SubagentSummary, JsonTable) {
    SubagentSummary full{"a1", "Review/tests", "general-purpose", Status::running, "Reading files",
                         at("2026-01-01T00:00:00Z"), at("2026-01-01T00:05:00Z")};
    const std::string fullJson =
        R"({"activityLine":"Reading files","agentType":"general-purpose","id":"a1","lastActivityAt":"2026-01-01T00:05:00Z",)"
        R"("startedAt":"2026-01-01T00:00:00Z","status":"running","title":"Review/tests"})";
    EXPECT_EQ(wire(full), fullJson);
    EXPECT_EQ(wire(sub("x", Status::stopped)), R"({"id":"x","status":"stopped","title":"title"})");

    struct Case {
        const char* json;
        SubagentSummary value;
    } cases[] = {
        {fullJson.c_str(), full},
        {R"({"id":"x","status":"done","title":"title","agentType":null})", sub("x", Status::done)},
        {R"({"id":"x","status":"failed","title":"title"})", sub("x", Status::failed)},
        {R"({"id":"x","status":"unknown","title":"title"})", sub("x", Status::unknown)},
        {R"({"id":"x","status":"Running","title":"title"})", sub("x", Status::unknown)},
        {R"({"id":"x","status":"paused","title":"title"})", sub("x", Status::unknown)},
        {R"({"id":"x","status":"","title":"title"})", sub("x", Status::unknown)},
    };
    for (const auto& c : cases) {
        auto back = WireCoding::decoder().decode<SubagentSummary>(c.json);
        ASSERT_TRUE(back) << c.json << ": " << back.error().message();
        EXPECT_EQ(*back, c.value) << c.json;
    }
    // Decoding applies no cap.
    auto longId = WireCoding::decoder().decode<SubagentSummary>(
        R"({"id":")" + repeat("i", 100) + R"(","status":"done","title":"t"})");
    ASSERT_TRUE(longId);
    EXPECT_EQ(longId->id.size(), 100u);

    for (const char* bad : {R"({"id":"x","title":"t"})", R"({"id":"x","status":1,"title":"t"})",
                            R"({"id":"x","status":null,"title":"t"})", R"({"status":"done","title":"t"})",
                            R"({"id":"x","status":"done"})", R"({"id":"x","status":"done","title":"t","startedAt":"yesterday"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<SubagentSummary>(bad)) << bad;
}

TEST(SubagentTranscript, JsonTable) {
    SubagentTranscript t{"s1", "a1", {TranscriptEntry::make("e1", TranscriptEntry::Role::assistant, "ok")}};
    const std::string json = R"({"entries":[{"id":"e1","role":"assistant","text":"ok"}],"sessionId":"s1","subagentId":"a1"})";
    EXPECT_EQ(wire(t), json);
    auto back = WireCoding::decoder().decode<SubagentTranscript>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);
    for (const char* bad : {R"({"entries":[],"sessionId":"s1"})", R"({"sessionId":"s","subagentId":"a"})",
                            R"({"entries":[{"id":"e","role":"x","text":""}],"sessionId":"s","subagentId":"a"})"})
        EXPECT_FALSE(WireCoding::decoder().decode<SubagentTranscript>(bad)) << bad;
}

}  // namespace
}  // namespace nuvik::test
