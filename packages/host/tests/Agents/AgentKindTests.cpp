#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "Agents/AgentEnrichment.hpp"
#include "Agents/AgentKind.hpp"

namespace nuvik::host {
namespace {

TEST(AgentKind, RawValuesRoundTripExactly) {
    const std::pair<AgentKind, std::string_view> cases[] = {
        {AgentKind::claude, "claude"},
        {AgentKind::codex, "codex"},
        {AgentKind::opencode, "opencode"},
        // The executable is agy, the kind keeps its own name.
        {AgentKind::gemini, "gemini"},
    };
    for (const auto& [kind, raw] : cases) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(agentKind(raw), kind) << raw;
    }
}

TEST(AgentKind, OtherTextsYieldNoKind) {
    for (const std::string_view text : {"Claude", " claude", "claude ", "agy", "", "CODEX", "gemini\n"})
        EXPECT_EQ(agentKind(text), std::nullopt) << "'" << text << "'";
}

TEST(AgentKind, HashesLikeItsRawValue) {
    for (const auto kind : {AgentKind::claude, AgentKind::codex, AgentKind::opencode, AgentKind::gemini})
        EXPECT_EQ(std::hash<AgentKind>{}(kind), std::hash<std::string_view>{}(rawValue(kind)));
    const std::unordered_set<AgentKind> kinds{AgentKind::claude, AgentKind::codex, AgentKind::claude};
    EXPECT_EQ(kinds.size(), 2u);
}

AgentEnrichment fullRecord() {
    SessionModel model;
    model.name = "opus";
    SubagentSummary subagent;
    subagent.id = "a1";
    subagent.title = "Search";
    return AgentEnrichment::make(AgentKind::codex, SessionState::needsYou(NeedsYouReason::permission),
                                 StatusSource::hook, "thread-1", "Fix the build",
                                 Date(std::chrono::seconds(1'700'000'000)), "/work", "Done.", "/t.jsonl",
                                 Date(std::chrono::seconds(1'700'000'100)), "Reading files",
                                 std::vector<SubagentSummary>{subagent}, model);
}

TEST(AgentEnrichment, MakeLeavesCodexOnlyFieldsAbsent) {
    const auto full = fullRecord();
    EXPECT_EQ(full.codexHookThreadID, std::nullopt);
    EXPECT_EQ(full.codexTUIPort, std::nullopt);
    EXPECT_EQ(full.agentSessionID, "thread-1");
    EXPECT_EQ(full.state, SessionState::needsYou(NeedsYouReason::permission));

    const auto bare = AgentEnrichment::make(AgentKind::claude, SessionState::idle(), StatusSource::stateFile);
    EXPECT_EQ(bare.codexHookThreadID, std::nullopt);
    EXPECT_EQ(bare.codexTUIPort, std::nullopt);
    EXPECT_EQ(bare.title, std::nullopt);
    EXPECT_EQ(bare.subagents, std::nullopt);
    EXPECT_EQ(bare.model, std::nullopt);
}

TEST(AgentEnrichment, EqualityCoversEveryField) {
    const auto base = fullRecord();
    EXPECT_EQ(base, fullRecord());
    using Change = void (*)(AgentEnrichment&);
    const std::pair<const char*, Change> changes[] = {
        {"agent", [](AgentEnrichment& r) { r.agent = AgentKind::claude; }},
        {"agentSessionID", [](AgentEnrichment& r) { r.agentSessionID.reset(); }},
        {"codexHookThreadID", [](AgentEnrichment& r) { r.codexHookThreadID = "t"; }},
        {"codexTUIPort", [](AgentEnrichment& r) { r.codexTUIPort = 4000; }},
        {"title", [](AgentEnrichment& r) { r.title = "Other"; }},
        {"state reason", [](AgentEnrichment& r) { r.state = SessionState::needsYou(NeedsYouReason::question); }},
        {"statusSource", [](AgentEnrichment& r) { r.statusSource = StatusSource::heuristic; }},
        {"updatedAt", [](AgentEnrichment& r) { *r.updatedAt += std::chrono::seconds(1); }},
        {"cwd", [](AgentEnrichment& r) { r.cwd = "/else"; }},
        {"preview", [](AgentEnrichment& r) { r.preview.reset(); }},
        {"transcriptPath", [](AgentEnrichment& r) { r.transcriptPath = "/u.jsonl"; }},
        {"lastActivityAt", [](AgentEnrichment& r) { *r.lastActivityAt += std::chrono::microseconds(1); }},
        {"activityLine", [](AgentEnrichment& r) { r.activityLine = "Writing"; }},
        {"subagent", [](AgentEnrichment& r) { r.subagents->front().title = "Other"; }},
        {"model", [](AgentEnrichment& r) { r.model->effort = "high"; }},
    };
    for (const auto& [name, change] : changes) {
        auto other = base;
        change(other);
        EXPECT_NE(other, base) << name;
    }
}

TEST(AgentEnrichment, OneLineJoinsWordsAndCutsTo200Characters) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Fix\tthe\n\nbuild \r\n now ", "Fix the build now"},
        {"", ""},
        {" \n\t ", ""},
        // Non-breaking and ideographic spaces are whitespace too.
        {"a\u00A0b\u3000c", "a b c"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(201, 'x'), std::string(199, 'x') + "\u2026"},
        // Characters, not bytes: 250 accented letters are cut to 199 and the ellipsis.
        {[] {
             std::string s;
             for (int i = 0; i < 250; ++i) s += "e\u0301";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 199; ++i) s += "e\u0301";
             return s + "\u2026";
         }()},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(AgentEnrichment::oneLine(input), expected) << input;
}

}  // namespace
}  // namespace nuvik::host
