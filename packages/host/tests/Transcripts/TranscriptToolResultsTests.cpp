#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFixtures.hpp"
#include "Transcripts/TranscriptToolResults.hpp"

namespace nuvik::host {
namespace {

using testing::claudeRecord;
using testing::line;
using testing::textBlock;
using testing::toolUse;

Json toolResultBlock(const std::string& id, Json content, std::optional<Json> isError = std::nullopt) {
    Json block = {{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}};
    if (isError) block["is_error"] = *isError;
    return block;
}

Json imageBlock(const std::string& data) {
    return {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", data}}}};
}

Date at(const std::string& text) { return *ISODate::parse(std::string_view(text)); }

// One window of a Claude Code transcript, out of order in places: a result
// written before its call, a meta record and a sidechain record among them.
std::vector<Json> claudeWindow() {
    return {
        claudeRecord("user", Json::array({toolResultBlock("early", "ran before its call")}), "2026-03-01T10:00:00Z"),
        claudeRecord("assistant",
                     Json::array({textBlock("Checking."), toolUse("A", "Bash", {{"command", "make"}}),
                                  toolUse("B", "Read", {{"file_path", "/x"}}),
                                  {{"type", "tool_use"}, {"id", 7}, {"name", "Bash"}}}),
                     "2026-03-01T10:00:01Z"),
        claudeRecord("user",
                     Json::array({toolResultBlock("A", "make: *** failed", true),
                                  toolResultBlock("B", Json::array({textBlock("one"), textBlock(""), textBlock("two"),
                                                                    {{"type", "other"}, {"text", "hidden"}}}),
                                                  "yes"),
                                  {{"type", "tool_result"}, {"tool_use_id", 9}, {"content", "no text id"}}}),
                     "2026-03-01T10:00:02.250Z"),
        [] {
            auto meta = claudeRecord("user", Json::array({toolResultBlock("M", "meta")}), "2026-03-01T10:00:03Z");
            meta["isMeta"] = true;
            return meta;
        }(),
        [] {
            auto side = claudeRecord("assistant", Json::array({toolUse("S", "Grep", Json::object())}),
                                     "2026-03-01T10:00:04Z");
            side["isSidechain"] = true;
            return side;
        }(),
        [] {
            auto side = claudeRecord("user", Json::array({toolResultBlock("S", "side result")}), "2026-03-01T10:00:05Z");
            side["isSidechain"] = true;
            return side;
        }(),
        // Shapes that carry no tool blocks.
        claudeRecord("user", "plain prompt mentioning tool_result", "2026-03-01T10:00:06Z"),
        claudeRecord("user", Json::array({toolResultBlock("mixed", "x"), "a string block"}), "2026-03-01T10:00:07Z"),
        claudeRecord("system", Json::array({toolResultBlock("system", "x")}), "2026-03-01T10:00:08Z"),
        {{"type", "user"}, {"message", "not an object"}},
        claudeRecord("assistant", Json::array({toolUse("early", "Bash", {{"command", "ls"}})}), ""),
    };
}

TEST(ClaudeToolResults, ReadsResultsAndCallsOfAWindow) {
    const auto results = ClaudeParsers::toolResults(claudeWindow(), /*includeSidechain=*/false);
    EXPECT_EQ(results.toolUseIDs, (std::set<std::string>{"A", "B", "early"}));
    ASSERT_EQ(results.results.size(), 3u);

    const auto& a = results.results.at("A");
    EXPECT_EQ(a.failed, true);
    EXPECT_EQ(a.output, "make: *** failed");
    EXPECT_EQ(a.endedAt, at("2026-03-01T10:00:02.250Z"));
    EXPECT_TRUE(a.imageIDs.empty());

    // An is_error that is not the JSON value true is a success, never unknown.
    const auto& b = results.results.at("B");
    EXPECT_EQ(b.failed, false);
    EXPECT_EQ(b.output, "one\n\ntwo");

    const auto& early = results.results.at("early");
    EXPECT_EQ(early.output, "ran before its call");
    EXPECT_EQ(early.failed, false);
    EXPECT_EQ(early.endedAt, at("2026-03-01T10:00:00Z"));
}

TEST(ClaudeToolResults, SidechainRecordsCountOnlyWhenAsked) {
    const auto withSide = ClaudeParsers::toolResults(claudeWindow(), /*includeSidechain=*/true);
    EXPECT_TRUE(withSide.toolUseIDs.contains("S"));
    ASSERT_TRUE(withSide.results.contains("S"));
    EXPECT_EQ(withSide.results.at("S").output, "side result");
    // Meta records stay out either way.
    EXPECT_FALSE(withSide.results.contains("M"));

    const auto without = ClaudeParsers::toolResults(claudeWindow(), /*includeSidechain=*/false);
    EXPECT_FALSE(without.toolUseIDs.contains("S"));
    EXPECT_FALSE(without.results.contains("S"));
}

TEST(ClaudeToolResults, RecordsOfAFileGiveTheSameResultsAsTheirObjects) {
    std::string bytes;
    for (const auto& record : claudeWindow()) bytes += line(record);
    bytes += "{\"type\":\"user\",\"message\":{\"content\":[";  // torn last line
    const auto records = TranscriptRecord::records(bytes, 0);
    EXPECT_EQ(ClaudeParsers::toolResults(records, true), ClaudeParsers::toolResults(claudeWindow(), true));
    EXPECT_EQ(ClaudeParsers::toolResults(records, false), ClaudeParsers::toolResults(claudeWindow(), false));
}

TEST(ClaudeToolResults, ALaterResultForTheSameCallReplacesTheEarlierOne) {
    const std::vector<Json> records{
        claudeRecord("user", Json::array({toolResultBlock("A", "first", true)}), "2026-03-01T10:00:00Z"),
        claudeRecord("user", Json::array({toolResultBlock("A", "second")}), "not a date"),
    };
    const auto results = ClaudeParsers::toolResults(records, false);
    const auto& a = results.results.at("A");
    EXPECT_EQ(a.output, "second");
    EXPECT_EQ(a.failed, false);
    EXPECT_FALSE(a.endedAt.has_value());
}

TEST(ClaudeToolResults, KeepsTheImagesTheStoreTakesOfTheFirstFour) {
    // Seven image blocks, one without a source object; the store refuses "p2".
    Json content = Json::array({textBlock("screenshot"), {{"type", "image"}, {"source", "not an object"}}});
    for (int i = 1; i <= 6; ++i) content.push_back(imageBlock("p" + std::to_string(i)));
    const std::vector<Json> records{claudeRecord("user", Json::array({toolResultBlock("A", content)}), "")};

    std::vector<std::string> offered;
    const TranscriptImageCapture store = [&](const Json& source) -> std::optional<std::string> {
        const auto data = source.at("data").get<std::string>();
        offered.push_back(data);
        if (data == "p2") return std::nullopt;
        return "image:" + data;
    };
    const auto results = ClaudeParsers::toolResults(records, false, store);
    const auto& a = results.results.at("A");
    EXPECT_EQ(offered, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
    EXPECT_EQ(a.imageIDs, (std::vector<std::string>{"image:p1", "image:p3", "image:p4"}));
    EXPECT_EQ(a.output, "screenshot");

    // Without a store, and for a text content, there are no images.
    EXPECT_TRUE(ClaudeParsers::toolResults(records, false).results.at("A").imageIDs.empty());
    const std::vector<Json> textOnly{claudeRecord("user", Json::array({toolResultBlock("T", "just text")}), "")};
    offered.clear();
    EXPECT_TRUE(ClaudeParsers::toolResults(textOnly, false, store).results.at("T").imageIDs.empty());
    EXPECT_TRUE(offered.empty());
}

TEST(ClaudeToolResults, ALongOutputIsCutToTheResultLimit) {
    std::string longOutput;
    for (int i = 0; i < 3'000; ++i) longOutput += "\u00e9";
    const std::vector<Json> records{claudeRecord("user", Json::array({toolResultBlock("A", longOutput)}), "")};
    const auto output = ClaudeParsers::toolResults(records, false).results.at("A").output.value();
    EXPECT_EQ(output.size(), 2'047u * 2 + 3);
    EXPECT_TRUE(output.ends_with("\u2026"));
}

TEST(ClaudeToolResults, PlainTextOfContentShapes) {
    struct Case {
        Json content;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"as is\n", "as is\n"},
        {"", ""},
        {Json::array({textBlock("a"), {{"type", "image"}}, textBlock("b")}), "a\nb"},
        {Json::array({textBlock("")}), ""},
        {Json::array({{{"type", "image"}}}), std::nullopt},
        {Json::array(), std::nullopt},
        {Json::array({textBlock("a"), "b"}), std::nullopt},
        {Json::array({{{"type", "text"}, {"text", 5}}}), std::nullopt},
        {42, std::nullopt},
        {Json(), std::nullopt},
        {Json::object({{"text", "x"}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeParsers::plainText(c.content), c.expected) << c.content.dump();
}

TEST(CodexToolResult, ReadsExitCodesAndStructuredOutput) {
    std::string wideHead;  // 480 two-byte characters: past 512 bytes, within 512 characters
    for (int i = 0; i < 480; ++i) wideHead += "\u00e9";
    struct Case {
        std::string name;
        Json item;
        std::optional<bool> failed;
        std::optional<std::string> output;  // the item's text when it is not structured
    };
    const auto out = [](Json output) { return Json{{"type", "function_call_output"}, {"output", output}}; };
    std::vector<Case> cases;
    const auto textCase = [&](std::string name, const std::string& text, std::optional<bool> failed) {
        cases.push_back({std::move(name), Json{{"type", "function_call_output"}, {"output", text}}, failed, text});
    };
    textCase("code before the separator only", "Process exited with code 2\nOutput:\nProcess exited with code 3", true);
    textCase("success", "Exit: ok\nProcess exited with code 0\nOutput:\nProcess exited with code 1\n", false);
    textCase("code after the separator only", "Ran\nOutput:\nProcess exited with code 1", std::nullopt);
    textCase("negative code", "Process exited with code -1", true);
    textCase("not on a line of its own", "xProcess exited with code 1\nProcess exited with code 4 now", std::nullopt);
    textCase("counted in characters", wideHead + "\nProcess exited with code 1", true);
    textCase("past 512 characters", std::string(600, 'x') + "\nProcess exited with code 1", std::nullopt);
    textCase("first match decides, digits of another script do not read",
             "Process exited with code \u0663\nProcess exited with code 0", std::nullopt);
    textCase("beyond 64 bits", "Process exited with code 99999999999999999999", std::nullopt);
    textCase("metadata not an object keeps the text", R"({"output":"o","metadata":5})", std::nullopt);
    textCase("brace but no JSON", "{ not json\nProcess exited with code 4", true);
    cases.push_back({"structured", out(R"({"output":"built","metadata":{"exit_code":0,"duration_seconds":1.5}})"),
                     false, "built"});
    cases.push_back({"structured failure", out(R"({"output":"nope","metadata":{"exit_code":2}})"), true, "nope"});
    cases.push_back({"structured without code", out(R"({"output":"o","metadata":{}})"), std::nullopt, "o"});
    cases.push_back(
        {"structured code not a number", out(R"({"output":"o","metadata":{"exit_code":"0"}})"), std::nullopt, "o"});
    cases.push_back(
        {"structured without output", out(R"({"metadata":{"exit_code":1},"output":["x"]})"), true, std::nullopt});
    cases.push_back({"text blocks",
                     out(Json::array({{{"type", "input_text"}, {"text", "a"}}, {{"type", "image"}, {"text", "x"}},
                                      {{"type", "output_text"}, {"text", "Process exited with code 0"}}})),
                     false, "a\nProcess exited with code 0"});
    cases.push_back({"no output", Json{{"type", "local_shell_call_output"}}, std::nullopt, std::nullopt});
    cases.push_back({"status failed wins",
                     Json{{"status", "failed"}, {"output", R"({"output":"o","metadata":{"exit_code":0}})"}}, true, "o"});
    cases.push_back({"status failed without output", Json{{"status", "failed"}}, true, std::nullopt});
    cases.push_back({"other status", Json{{"status", "completed"}, {"output", "Process exited with code 0"}}, false,
                     "Process exited with code 0"});

    const auto when = at("2026-03-02T08:00:00Z");
    for (const auto& c : cases) {
        const auto result = CodexParsers::toolResult(c.item, when);
        EXPECT_EQ(result.failed, c.failed) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.endedAt, when) << c.name;
        EXPECT_TRUE(result.imageIDs.empty()) << c.name;
    }
}

TEST(CodexToolResult, ALongOutputIsCutToTheResultLimit) {
    const auto cut = CodexParsers::toolResult({{"output", std::string(5'000, 'y')}}, std::nullopt);
    EXPECT_EQ(cut.output, std::string(2'047, 'y') + "\u2026");
    EXPECT_FALSE(cut.endedAt.has_value());
}

TEST(CodexToolResult, MessageTextOfContentShapes) {
    struct Case {
        Json value;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"text", "text"},
        {Json::array({{{"type", "input_text"}, {"text", "a"}}, {{"type", "output_text"}, {"text", ""}},
                      {{"type", "text"}, {"text", "c"}}, {{"type", "input_image"}, {"text", "no"}}}),
         "a\n\nc"},
        {Json::array({{{"type", "input_image"}}}), std::nullopt},
        {Json::array({{{"type", "text"}, {"text", "a"}}, 3}), std::nullopt},
        {Json::array({{{"type", "text"}, {"text", Json::array()}}}), std::nullopt},
        {true, std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexParsers::messageText(c.value), c.expected) << c.value.dump();
}

TEST(CodexPatchTargets, ListsEachFileOnceInOrder) {
    const std::string patch =
        "*** Begin Patch\n"
        "*** Update File: src/a.cpp\n"
        "@@\n-old\n+*** Add File: not/a/marker.txt\n"
        "*** Move to: src/b.cpp\n"
        "\n"
        "*** Add File: src/b.cpp\n"
        "+new\n"
        "*** Delete File:  spaced name \n"
        "*** Add File: \n"
        "*** End Patch\n"
        "*** Add File: after/end.txt\n";
    const std::vector<std::string> expected{"src/a.cpp", "src/b.cpp", " spaced name "};

    struct Case {
        std::string name;
        Json item;
        std::optional<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases{
        {"custom tool input", {{"name", "apply_patch"}, {"input", patch}}, expected},
        {"arguments patch", {{"name", "functions.apply_patch"}, {"arguments", Json{{"patch", patch}}.dump()}}, expected},
        {"arguments input", {{"name", "apply_patch"}, {"arguments", Json{{"input", patch}}.dump()}}, expected},
        {"item input first",
         {{"name", "apply_patch"}, {"input", "*** Begin Patch\n*** Add File: first.txt\n"},
          {"arguments", Json{{"patch", patch}}.dump()}},
         std::vector<std::string>{"first.txt"}},
        {"other tool", {{"name", "shell"}, {"input", patch}}, std::nullopt},
        {"name not text", {{"name", Json::array({"apply_patch"})}, {"input", patch}}, std::nullopt},
        {"text before the envelope", {{"name", "apply_patch"}, {"input", "note\n" + patch}}, std::nullopt},
        {"no line feed after the begin line", {{"name", "apply_patch"}, {"input", "*** Begin Patch"}}, std::nullopt},
        {"no files", {{"name", "apply_patch"}, {"input", "*** Begin Patch\n*** End Patch\n"}}, std::nullopt},
        {"arguments not JSON", {{"name", "apply_patch"}, {"arguments", "*** Begin Patch\n*** Add File: x\n"}},
         std::nullopt},
        {"arguments patch not text", {{"name", "apply_patch"}, {"arguments", R"({"patch":["x"]})"}}, std::nullopt},
        {"nothing to read", {{"name", "apply_patch"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexParsers::patchTargets(c.item), c.expected) << c.name;
}

TEST(CodexPatchTargets, BoundsPathsByCountAndSize) {
    std::string patch = "*** Begin Patch\n";
    patch += "*** Add File: " + std::string(1'025, 'l') + "\n";
    patch += "*** Add File: " + std::string(1'024, 'k') + "\n";
    for (int i = 1; i <= 40; ++i) patch += "*** Update File: f" + std::to_string(i) + "\n";
    const auto paths = CodexParsers::patchTargets({{"name", "apply_patch"}, {"input", patch}});
    ASSERT_TRUE(paths.has_value());
    ASSERT_EQ(paths->size(), 32u);
    EXPECT_EQ(paths->front(), std::string(1'024, 'k'));
    EXPECT_EQ(paths->back(), "f31");
}

}  // namespace
}  // namespace nuvik::host
