#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "Claude/ClaudeTranscriptQuestion.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;

const std::string session = "5b1c9a52-0e5f-4bd4-9d1a-3c0a8f6f0e11";

Json questionInput(std::vector<std::string> labels = {"Red", "Blue"}) {
    Json options = Json::array();
    const std::vector<std::string> descriptions{"Warm  tone\nfor alerts", "Cool", "Third"};
    for (std::size_t i = 0; i < labels.size(); ++i)
        options.push_back({{"label", labels[i]}, {"description", descriptions[i % descriptions.size()]}});
    return {{"questions",
             {{{"question", "Which color should we use for the banner?"},
               {"header", "Color"},
               {"options", options},
               {"multiSelect", false}}}}};
}

Json askRecord(Json input = questionInput(), std::string sessionId = session) {
    return {{"type", "assistant"},
            {"sessionId", std::move(sessionId)},
            {"message",
             {{"role", "assistant"},
              {"content",
               {{{"type", "text"}, {"text", "Let me ask."}},
                {{"type", "tool_use"}, {"id", "toolu_01"}, {"name", "AskUserQuestion"}, {"input", std::move(input)}}}}}}};
}

ScreenDialog dialog(std::vector<std::string> choices = {"Red", "Blue", "Type something."}) {
    ScreenDialog d;
    d.question = "the banner?";
    d.choices = std::move(choices);
    d.questionHeader = "Color";
    d.questionLines = "Which color should we\n   use for the   banner?";
    d.optionDetails = {"Warm tone for alerts", ""};
    d.context = "digest";
    return d;
}

struct Transcript {
    testing::TemporaryDirectory dir;
    fs::path path{fs::path(dir.path()) / (session + ".jsonl")};

    void write(const std::vector<std::string>& lines) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines) out << line << "\n";
    }
    AgentEnrichment enrichment() const {
        return AgentEnrichment::make(AgentKind::claude, SessionState::needsYou(NeedsYouReason::question),
                                     StatusSource::hook, session, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, path.string());
    }
};

TEST(ClaudeTranscriptQuestion, MatchesThePendingCall) {
    Transcript t;
    t.write({Json{{"type", "user"}, {"sessionId", session}, {"message", {{"content", "hi"}}}}.dump(),
             askRecord().dump(),
             Json{{"type", "progress"}}.dump(),
             Json{{"type", "file-history-snapshot"}}.dump(),
             // A subagent's record after the call is passed over.
             Json{{"type", "user"}, {"isSidechain", true}}.dump(),
             Json{{"type", "user"}, {"isMeta", true}}.dump(),
             Json{{"type", "last-prompt"}}.dump(),
             Json{{"type", "queue-operation"}}.dump()});
    const auto found = ClaudeTranscriptQuestion::read(t.enrichment(), dialog());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->callID, "toolu_01");
    const auto& card = found->card;
    EXPECT_EQ(card.id, "toolu_01");
    EXPECT_EQ(card.kind, PermissionRequest::Kind::question);
    EXPECT_EQ(card.tool, "Screen");
    EXPECT_EQ(card.evidenceComplete, false);
    EXPECT_EQ(card.askedAt, Date{});
    EXPECT_EQ(card.choices, (std::vector<std::string>{"Red", "Blue"}));
    ASSERT_TRUE(card.question);
    EXPECT_EQ(card.question->header, "Color");
    EXPECT_EQ(card.question->text, "Which color should we use for the banner?");
    EXPECT_EQ(card.question->descriptions, (std::vector<std::string>{"Warm  tone\nfor alerts", "Cool"}));
    EXPECT_FALSE(card.question->offersChat);

    // The dialog offers a chat: so does the card.
    const auto chat = ClaudeTranscriptQuestion::read(t.enrichment(), dialog({"Red", "Blue", "Type something.", "Chat about this"}));
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->card.question->offersChat);
    EXPECT_EQ(chat->card.choices, found->card.choices);
}

TEST(ClaudeTranscriptQuestion, TranscriptsWithoutAPendingQuestion) {
    auto twoTools = askRecord();
    twoTools["message"]["content"].push_back({{"type", "tool_use"}, {"id", "toolu_02"}, {"name", "Read"}, {"input", Json::object()}});
    auto noID = askRecord();
    noID["message"]["content"][1]["id"] = "";
    auto textInput = askRecord();
    textInput["message"]["content"][1]["input"] = "questions";
    auto nonObjectBlock = askRecord();
    nonObjectBlock["message"]["content"].push_back("loose text");
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"answered", {askRecord().dump(), Json{{"type", "user"}, {"sessionId", session}}.dump()}},
        {"other session", {askRecord(questionInput(), "another").dump()}},
        {"two tool uses", {twoTools.dump()}},
        {"empty call id", {noID.dump()}},
        {"input not an object", {textInput.dump()}},
        {"a block that is not an object", {nonObjectBlock.dump()}},
        {"torn last line", {askRecord().dump(), "{\"type\":\"assist"}},
        {"record without type", {askRecord().dump(), Json{{"sessionId", session}}.dump()}},
        {"not an object", {askRecord().dump(), "[1]"}},
        {"reserved label", {askRecord(questionInput({"Red", "Type something."})).dump()}},
        {"two questions",
         {askRecord(Json{{"questions", {questionInput()["questions"][0], questionInput()["questions"][0]}}}).dump()}},
        {"nothing but passed-over records", {Json{{"type", "progress"}}.dump()}},
    };
    for (const auto& [name, lines] : cases) {
        Transcript t;
        t.write(lines);
        EXPECT_EQ(ClaudeTranscriptQuestion::read(t.enrichment(), dialog()), std::nullopt) << name;
    }
}

TEST(ClaudeTranscriptQuestion, DialogsThatDoNotShowTheQuestion) {
    Transcript t;
    t.write({askRecord().dump()});
    const std::pair<std::string, std::function<void(ScreenDialog&)>> cases[] = {
        {"no free answer", [](ScreenDialog& d) { d.choices = {"Red", "Blue"}; }},
        {"other order", [](ScreenDialog& d) { d.choices = {"Blue", "Red", "Type something."}; }},
        {"extra option", [](ScreenDialog& d) { d.choices = {"Red", "Blue", "Green", "Type something."}; }},
        {"header spacing", [](ScreenDialog& d) { d.questionHeader = "Color "; }},
        {"other question", [](ScreenDialog& d) { d.questionLines = "Which size?"; }},
        {"no question lines", [](ScreenDialog& d) { d.questionLines.reset(); }},
        {"empty question lines", [](ScreenDialog& d) { d.questionLines = ""; }},
        {"too few details", [](ScreenDialog& d) { d.optionDetails = {"Warm tone for alerts"}; }},
        {"wrong detail", [](ScreenDialog& d) { d.optionDetails = {"Warm tone", "Cool"}; }},
    };
    for (const auto& [name, change] : cases) {
        auto d = dialog();
        change(d);
        EXPECT_EQ(ClaudeTranscriptQuestion::read(t.enrichment(), d), std::nullopt) << name;
    }
    // Without a header on screen, and with every detail shown, it matches.
    auto d = dialog();
    d.questionHeader.reset();
    d.optionDetails = {" Warm tone   for alerts ", "Cool"};
    EXPECT_TRUE(ClaudeTranscriptQuestion::read(t.enrichment(), d));
}

TEST(ClaudeTranscriptQuestion, OnlyClaudeSessionsWithATranscript) {
    Transcript t;
    t.write({askRecord().dump()});
    auto codex = t.enrichment();
    codex.agent = AgentKind::codex;
    auto noSession = t.enrichment();
    noSession.agentSessionID.reset();
    auto noPath = t.enrichment();
    noPath.transcriptPath.reset();
    auto missing = t.enrichment();
    missing.transcriptPath = (fs::path(t.dir.path()) / "missing.jsonl").string();
    for (const auto& enrichment : {codex, noSession, noPath, missing})
        EXPECT_EQ(ClaudeTranscriptQuestion::read(enrichment, dialog()), std::nullopt);
    EXPECT_EQ(ClaudeTranscriptQuestion::read(std::nullopt, dialog()), std::nullopt);

    // A link at the transcript's name is not followed.
    auto linked = t.enrichment();
    const fs::path link = fs::path(t.dir.path()) / "link.jsonl";
    fs::create_symlink(t.path, link);
    linked.transcriptPath = link.string();
    EXPECT_EQ(ClaudeTranscriptQuestion::read(linked, dialog()), std::nullopt);
    EXPECT_TRUE(ClaudeTranscriptQuestion::read(t.enrichment(), dialog()));
}

}  // namespace
}  // namespace nuvik::host
