// Claude Code transcript windows into pages: ids, texts, tools, turn ends,
// compaction, sidechains, queued messages and pasted images.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Claude/ClaudeParsers.hpp"
#include "Files/ISODate.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host {
namespace {

using Role = TranscriptEntry::Role;
using Kind = TranscriptEntry::Kind;

std::string line(const Json& record) { return record.dump() + "\n"; }

Json user(const std::string& uuid, Json content, const std::string& timestamp = "2026-03-01T10:00:00Z") {
    return {{"type", "user"}, {"uuid", uuid}, {"timestamp", timestamp}, {"message", {{"role", "user"}, {"content", content}}}};
}

Json assistant(const std::string& uuid, Json content, const std::string& timestamp = "2026-03-01T10:00:01Z") {
    return {{"type", "assistant"},
            {"uuid", uuid},
            {"timestamp", timestamp},
            {"message", {{"role", "assistant"}, {"content", content}}}};
}

Json turnDuration(Json durationMs, const std::string& timestamp = "2026-03-01T10:00:05Z") {
    return {{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", durationMs}, {"timestamp", timestamp}};
}

Json enqueue(const std::string& text, Json timestamp) {
    Json record = {{"type", "queue-operation"}, {"operation", "enqueue"}, {"content", text}};
    if (!timestamp.is_null()) record["timestamp"] = timestamp;
    return record;
}

Json operation(const std::string& name, const std::string& text = "") {
    Json record = {{"type", "queue-operation"}, {"operation", name}};
    if (!text.empty()) record["content"] = text;
    return record;
}

Json queuedCommand(const std::string& uuid, const std::string& prompt, const std::string& origin = "human") {
    return {{"type", "attachment"},
            {"uuid", uuid},
            {"timestamp", "2026-03-01T10:00:03Z"},
            {"attachment", {{"type", "queued_command"}, {"prompt", prompt}, {"origin", {{"kind", origin}}}}}};
}

Json textBlock(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
Json imageBlock(const std::string& data) {
    return {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", data}}}};
}

std::vector<TranscriptEntry> page(const std::string& bytes, int limit = 1000, bool sidechain = false) {
    return ClaudeParsers::transcript(bytes, limit, sidechain, 0, std::nullopt);
}

std::vector<std::string> ids(const std::vector<TranscriptEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries) result.push_back(e.id);
    return result;
}

std::vector<std::string> texts(const std::vector<TranscriptEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries) result.push_back(e.text);
    return result;
}

Date at(std::string_view text) { return *ISODate::parse(text); }

TEST(ClaudeTranscript, FallbackIDsDependOnTheLineAndItsPlaceInTheFile) {
    const std::string first = line(user("u1", "hello there"));
    Json noID = assistant("x", Json::array({textBlock("one"), textBlock("two")}));
    noID.erase("uuid");
    const std::string second = line(noID);
    const std::string file = first + second;

    const auto whole = page(file);
    ASSERT_EQ(whole.size(), 3u);
    const std::string expected = ClaudeParsers::lineID(first.size(), second.substr(0, second.size() - 1));
    EXPECT_EQ(whole[1].id, expected + ":0");
    EXPECT_EQ(whole[2].id, expected + ":1");
    ASSERT_TRUE(expected.starts_with("jsonl-" + std::to_string(first.size()) + "-"));
    EXPECT_EQ(expected.size(), std::string("jsonl-" + std::to_string(first.size()) + "-").size() + 44);

    // A window that starts inside the first line sees the same ids.
    const std::size_t cut = 7;
    const auto window = ClaudeParsers::transcript(std::string_view(file).substr(cut), 1000, false, cut, false);
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window[0].id, expected + ":0");
    EXPECT_EQ(window[1].id, expected + ":1");

    // Another line at another offset gets another id.
    EXPECT_NE(ClaudeParsers::lineID(0, second), ClaudeParsers::lineID(1, second));
}

TEST(ClaudeTranscript, VisibleTextRules) {
    struct Case {
        std::optional<std::string> input;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"  hello \n", "hello"},
        {"<command-name>/clear</command-name>", std::nullopt},
        {"   <system-reminder>x", std::nullopt},
        {"<pasted_content id=\"7\">   </pasted_content>", std::nullopt},
        {"look <pasted_content>here</pasted_content> now", "look here now"},
        {"a <pasted_content id=\"1\">b", "a b"},
        {"keep <pasted_contents> as is", "keep <pasted_contents> as is"},
        {"\n\t ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeParsers::visibleText(c.input), c.expected) << c.input.value_or("(none)");

    const auto cut = ClaudeParsers::visibleText(std::string(20'000, 'x'));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 16'383u + std::string("…").size());
    EXPECT_TRUE(cut->ends_with("…"));
}

TEST(ClaudeTranscript, ToolSummaryTakesTheFirstNonEmptyKeyInOrder) {
    struct Case {
        Json input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{{"command", "git   status\n  --short"}}, "git status --short"},
        {{{"pattern", "TODO"}, {"file_path", "/a/b.cpp"}}, "/a/b.cpp"},
        {{{"command", ""}, {"path", "src"}}, "src"},
        {{{"command", "   "}, {"path", "src"}}, ""},  // white space decides: later keys not consulted
        {{{"command", 5}, {"url", "https://x"}}, "https://x"},
        {{{"other", "x"}}, ""},
        {"not an object", ""},
        {{{"skill", "deploy"}}, "deploy"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClaudeParsers::toolSummary(c.input), c.expected) << c.input.dump();
    EXPECT_EQ(ClaudeParsers::toolSummary({{"command", std::string(600, 'y')}}).size(),
              499u + std::string("…").size());
}

TEST(ClaudeTranscript, ToolUsesCarryPathsAndResultsOfTheWindow) {
    const Json call = assistant(
        "a1", Json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}, {"input", {{"file_path", "/src/x.cpp"}}}},
                           {{"type", "tool_use"}, {"id", "t2"}, {"name", "Grep"}, {"input", {{"file_path", "/src/y.cpp"}}}},
                           {{"type", "tool_use"}, {"id", "t3"}, {"name", "  Bash\n  tool "}, {"input", {{"command", "ls"}}}}}));
    const Json result = user("u2", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "file body"}},
                                                {{"type", "tool_result"}, {"tool_use_id", "t3"}, {"is_error", true}, {"content", "bad"}}}),
                             "2026-03-01T10:00:02Z");
    const auto entries = page(line(call) + line(result));
    ASSERT_EQ(entries.size(), 3u);  // results of calls in the window show on the calls
    EXPECT_EQ(entries[0].role, Role::tool);
    EXPECT_EQ(entries[0].id, "a1:0");
    EXPECT_EQ(entries[0].toolName, "Read");
    EXPECT_EQ(entries[0].text, "/src/x.cpp");
    EXPECT_EQ(entries[0].toolFilePaths, std::vector<std::string>{"/src/x.cpp"});
    ASSERT_TRUE(entries[0].toolResult);
    EXPECT_EQ(entries[0].toolResult->output, "file body");
    EXPECT_EQ(entries[0].toolResult->failed, false);
    EXPECT_EQ(entries[0].toolResult->endedAt, at("2026-03-01T10:00:02Z"));
    EXPECT_EQ(entries[1].toolName, "Grep");
    EXPECT_FALSE(entries[1].toolFilePaths);  // only Write, Edit and Read name files
    EXPECT_FALSE(entries[1].toolResult);
    EXPECT_EQ(entries[2].toolName, "Bash tool");
    EXPECT_EQ(entries[2].toolResult->failed, true);

    // A result whose call lies before the window shows only when it holds images.
    const Json orphan = user("u3", Json::array({{{"type", "tool_result"},
                                                 {"tool_use_id", "old"},
                                                 {"content", Json::array({imageBlock("AAAA")})}},
                                                {{"type", "tool_result"}, {"tool_use_id", "old2"}, {"content", "text"}}}));
    int captured = 0;
    const TranscriptImageCapture capture = [&captured](const Json&) -> std::optional<std::string> {
        return "img-" + std::to_string(++captured);
    };
    const auto withImages = ClaudeParsers::transcript(line(orphan), 100, false, 0, std::nullopt, capture);
    ASSERT_EQ(withImages.size(), 1u);
    EXPECT_EQ(withImages[0].id, "u3:0");
    EXPECT_EQ(withImages[0].toolName, "Tool");
    EXPECT_EQ(withImages[0].text, "");
    EXPECT_EQ(withImages[0].toolResult->imageIDs, std::vector<std::string>{"img-1"});
    EXPECT_TRUE(page(line(orphan)).empty());  // no image store: nothing to show
}

TEST(ClaudeTranscript, TurnDurationStampsTheTurnsLastAssistantEntry) {
    struct Case {
        std::string name;
        std::vector<Json> records;
        std::optional<std::int64_t> duration;  // on the entry "a1"
        std::optional<Date> time;
    };
    const Json a1 = assistant("a1", "done", "2026-03-01T10:00:01Z");
    const Json toolCall = assistant("a2", Json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"}, {"input", Json::object()}}}));
    const std::vector<Case> cases{
        {"integer", {a1, turnDuration(1500)}, 1500, at("2026-03-01T10:00:05Z")},
        {"zero", {a1, turnDuration(0)}, 0, at("2026-03-01T10:00:05Z")},
        {"negative", {a1, turnDuration(-3)}, std::nullopt, at("2026-03-01T10:00:05Z")},
        {"fraction", {a1, turnDuration(1.5)}, std::nullopt, at("2026-03-01T10:00:05Z")},
        {"text", {a1, turnDuration("1500")}, std::nullopt, at("2026-03-01T10:00:05Z")},
        {"earlier time", {a1, turnDuration(9, "2026-03-01T09:00:00Z")}, 9, at("2026-03-01T10:00:01Z")},
        {"after a tool entry", {a1, toolCall, turnDuration(9)}, std::nullopt, at("2026-03-01T10:00:01Z")},
        {"after a user entry", {a1, user("u", "next"), turnDuration(9)}, std::nullopt, at("2026-03-01T10:00:01Z")},
        {"second one", {a1, turnDuration(7), turnDuration(9, "2026-03-01T11:00:00Z")}, 7, at("2026-03-01T10:00:05Z")},
        {"queued entry between", {a1, enqueue("later", "2026-03-01T10:00:02Z"), turnDuration(4)}, 4, at("2026-03-01T10:00:05Z")},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (const auto& record : c.records) bytes += line(record);
        const auto entries = page(bytes);
        const auto found = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == "a1"; });
        ASSERT_NE(found, entries.end()) << c.name;
        EXPECT_EQ(found->turnDurationMs, c.duration) << c.name;
        EXPECT_EQ(found->timestamp, c.time) << c.name;
    }
}

TEST(ClaudeTranscript, CompactionSidechainsDuplicatesAndLimits) {
    Json compactUser = user("c1", "Summary of the earlier conversation");
    compactUser["isCompactSummary"] = true;
    Json compactAssistant = assistant("c2", Json::array({textBlock("Another summary")}));
    compactAssistant["isCompactSummary"] = true;
    Json side = assistant("s1", "from a subagent");
    side["isSidechain"] = true;
    Json meta = user("m1", "meta text");
    meta["isMeta"] = true;
    Json sideQueue = enqueue("queued from the side", "2026-03-01T10:00:09Z");
    sideQueue["isSidechain"] = true;

    const std::string bytes = line(compactUser) + line(compactAssistant) + line(side) + line(meta) +
                              line(user("d", "same id")) + line(user("d", "same id again")) + line(sideQueue) +
                              line({{"type", "file-history-snapshot"}, {"uuid", "f"}}) + "{torn line\n";
    const auto entries = page(bytes);
    ASSERT_EQ(ids(entries), (std::vector<std::string>{"c1", "c2", "d", "d", "queue:2026-03-01T10:00:09Z"}));
    EXPECT_EQ(entries[0].role, Role::system);
    EXPECT_EQ(entries[0].kind, Kind::compactionSummary);
    EXPECT_EQ(entries[1].role, Role::system);
    EXPECT_EQ(entries[1].kind, Kind::compactionSummary);
    EXPECT_EQ(entries[4].kind, Kind::queued);

    EXPECT_EQ(ids(page(bytes, 1000, true)),
              (std::vector<std::string>{"c1", "c2", "s1", "d", "d", "queue:2026-03-01T10:00:09Z"}));
    EXPECT_TRUE(page(bytes, 0).empty());
    EXPECT_TRUE(page(bytes, -4).empty());
    EXPECT_EQ(ids(page(bytes, 2)), (std::vector<std::string>{"d", "queue:2026-03-01T10:00:09Z"}));
}

TEST(ClaudeTranscript, SingleRecordsWithoutFallbackGetRandomUUIDs) {
    Json record = user("x", "text");
    record.erase("uuid");
    const auto first = ClaudeParsers::transcriptEntries(record, false, {});
    const auto second = ClaudeParsers::transcriptEntries(record, false, {});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id.size(), 36u);
    EXPECT_TRUE(UUID::parse(first[0].id));
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_TRUE(ClaudeParsers::transcriptEntries(operation("dequeue"), false, {}).empty());
    EXPECT_TRUE(ClaudeParsers::transcriptEntries(turnDuration(3), false, {}).empty());
}

TEST(ClaudeQueuedMessages, QueueOperationsFollowTheMessages) {
    const std::string t1 = "2026-03-01T10:00:02Z";
    struct Case {
        std::string name;
        std::vector<Json> records;
        bool fromStart;
        std::vector<std::string> ids;
        std::vector<std::optional<Kind>> kinds;
    };
    Json noStamp = enqueue("same words", nullptr);
    const std::string digestKey = Base64::encode(TextChecks::sha256("same words"));
    const std::vector<Case> cases{
        {"taken, then delivered", {enqueue("fix it", t1), operation("dequeue"), user("u1", "fix it")}, true, {"u1"}, {std::nullopt}},
        {"still waiting", {enqueue("fix it", t1)}, true, {"queue:" + t1}, {Kind::queued}},
        {"same key twice", {enqueue("a", t1), enqueue("b", t1)}, true, {"queue:" + t1, "queue:" + t1 + "-1"}, {Kind::queued, Kind::queued}},
        {"no timestamp", {noStamp, noStamp}, true, {"queue:" + digestKey, "queue:" + digestKey + "-1"}, {Kind::queued, Kind::queued}},
        {"window inside the file ignores dequeues", {enqueue("fix it", t1), operation("dequeue")}, false, {"queue:" + t1}, {Kind::queued}},
        {"unmatched remove makes later dequeues void",
         {enqueue("a", t1), operation("remove", "zzz"), operation("dequeue")}, true, {"queue:" + t1}, {Kind::queued}},
        {"matched remove", {enqueue("a", t1), enqueue("b", "2026-03-01T10:00:04Z"), operation("remove", "b")}, true, {"queue:" + t1}, {Kind::queued}},
        {"invisible enqueue voids dequeues",
         {enqueue("a", t1), enqueue("<cmd>", "2026-03-01T10:00:05Z"), operation("dequeue")}, true, {"queue:" + t1}, {Kind::queued}},
        {"unknown operation withdraws all", {enqueue("a", t1), operation("popAll"), operation("dequeue")}, true, {}, {}},
        {"operation not a text withdraws all", {enqueue("a", t1), {{"type", "queue-operation"}, {"operation", 3}}}, true, {}, {}},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (const auto& record : c.records) bytes += line(record);
        const auto entries = ClaudeParsers::transcript(bytes, 100, false, c.fromStart ? 0 : 500, c.fromStart);
        EXPECT_EQ(ids(entries), c.ids) << c.name;
        std::vector<std::optional<Kind>> kinds;
        for (const auto& e : entries) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
}

TEST(ClaudeQueuedMessages, DeliveredMessagesMergeIntoTheirQueuedPlace) {
    const std::string bytes = line(user("u0", "first")) + line(enqueue("again", "2026-03-01T10:00:02Z")) +
                              line(enqueue("again", "2026-03-01T10:00:03Z")) + line(assistant("a1", "working")) +
                              line(user("u1", "again", "2026-03-01T10:00:09Z"));
    // Read from inside the file, so dequeues do not drop the queued entries.
    const auto entries = ClaudeParsers::transcript(bytes, 100, false, 10, false);
    ASSERT_EQ(ids(entries), (std::vector<std::string>{"u0", "queue:2026-03-01T10:00:02Z", "queue:2026-03-01T10:00:03Z", "a1"}));
    EXPECT_EQ(entries[1].kind, std::nullopt);  // delivered: an ordinary message at its queued place
    EXPECT_EQ(entries[1].timestamp, at("2026-03-01T10:00:02Z"));
    EXPECT_EQ(entries[2].kind, Kind::queued);  // the second one still waits

    // An attachment that delivered a queued message, repeated later as a user record.
    const std::string delivered = line(queuedCommand("att", "deploy now")) + line(user("u9", "deploy now"));
    const auto merged = page(delivered);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].id, "att");
    EXPECT_EQ(merged[0].role, Role::user);
    EXPECT_EQ(merged[0].kind, std::nullopt);
    EXPECT_EQ(merged[0].timestamp, at("2026-03-01T10:00:03Z"));

    const auto peer = page(line(queuedCommand("p1", "hello from a peer", "peer")) +
                           line(queuedCommand("p2", "unknown origin", "robot")));
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_EQ(peer[0].role, Role::system);
    EXPECT_EQ(peer[0].kind, Kind::peerMessage);
}

TEST(ClaudeQueuedMessages, QueuedCommandIDsFallBackToTheDeliveryID) {
    Json record = queuedCommand("x", "text");
    record.erase("uuid");
    record["attachment"]["delivery_id"] = "del-7";
    EXPECT_EQ(ClaudeParsers::queuedEntry(record)->id, "del-7");
    record["attachment"].erase("delivery_id");
    EXPECT_EQ(ClaudeParsers::queuedEntry(record, [] { return std::string("fallback"); })->id, "fallback");
    record["attachment"]["isMeta"] = true;
    EXPECT_FALSE(ClaudeParsers::queuedEntry(record));
}

struct PhotoCase {
    std::string name;
    std::string text;
    int images;
    std::optional<std::vector<std::int64_t>> pastes;
    std::vector<std::string> texts;
    std::vector<std::string> ids;
    std::vector<std::optional<std::vector<std::string>>> imageIDs;
};

TEST(ClaudePastedImages, MessagesSplitPerImageGroup) {
    using IDs = std::optional<std::vector<std::string>>;
    const std::string twoMarkers = "[Image #1] look here  [Image #2] and there";
    const std::vector<PhotoCase> cases{
        {"split", twoMarkers, 2, std::vector<std::int64_t>{1, 2}, {"[Image #1] look here  ", "[Image #2] and there"},
         {"m:1", "m:1:photo-1"}, {IDs({"i1"}), IDs({"i2"})}},
        {"white space only between", "[Image #1] \n [Image #2] both", 2, std::vector<std::int64_t>{1, 2},
         {"[Image #1] \n [Image #2] both"}, {"m:1"}, {IDs({"i1", "i2"})}},
        {"order differs", twoMarkers, 2, std::vector<std::int64_t>{2, 1}, {twoMarkers}, {"m:1"}, {IDs({"i1", "i2"})}},
        {"repeated paste", "[Image #1] a [Image #1] b", 2, std::vector<std::int64_t>{1, 1},
         {"[Image #1] a [Image #1] b"}, {"m:1"}, {IDs({"i1", "i2"})}},
        {"no leading marker", "see [Image #1] x [Image #2] y", 2, std::vector<std::int64_t>{1, 2},
         {"see [Image #1] x [Image #2] y"}, {"m:1"}, {IDs({"i1", "i2"})}},
        {"no paste numbers", twoMarkers, 2, std::nullopt, {twoMarkers}, {"m:1"}, {IDs({"i1", "i2"})}},
    };
    for (const auto& c : cases) {
        int n = 0;
        const TranscriptImageCapture capture = [&n](const Json&) -> std::optional<std::string> {
            return "i" + std::to_string(++n);
        };
        Json blocks = Json::array({imageBlock("AAAA")});  // blocks: image, text, image...
        blocks.push_back(textBlock(c.text));
        for (int i = 1; i < c.images; ++i) blocks.push_back(imageBlock("BBBB"));
        const auto entries = ClaudeParsers::photoMessages(blocks, c.pastes, "m", std::nullopt, std::nullopt, capture);
        ASSERT_TRUE(entries) << c.name;
        EXPECT_EQ(texts(*entries), c.texts) << c.name;
        EXPECT_EQ(ids(*entries), c.ids) << c.name;
        std::vector<IDs> images;
        for (const auto& e : *entries) images.push_back(e.userImageIDs);
        EXPECT_EQ(images, c.imageIDs) << c.name;
    }
}

TEST(ClaudePastedImages, RefusedShapesAndMissingStore) {
    const Json tooMany = [] {
        Json blocks = Json::array({textBlock("[Image #1]")});
        for (int i = 0; i < 7; ++i) blocks.push_back(imageBlock("AAAA"));
        return blocks;
    }();
    EXPECT_FALSE(ClaudeParsers::photoMessages(tooMany, std::nullopt, "m", std::nullopt, std::nullopt));
    EXPECT_FALSE(ClaudeParsers::photoMessages(Json::array({imageBlock("A"), {{"type", "document"}}, textBlock("x")}),
                                              std::nullopt, "m", std::nullopt, std::nullopt));
    EXPECT_FALSE(ClaudeParsers::photoMessages(Json::array({imageBlock("A")}), std::nullopt, "m", std::nullopt, std::nullopt));
    EXPECT_FALSE(ClaudeParsers::photoMessages(Json::array({textBlock("no images")}), std::nullopt, "m", std::nullopt,
                                              std::nullopt));

    // Without a store the split happens, without image ids.
    const auto entries = ClaudeParsers::photoMessages(
        Json::array({textBlock("[Image #1] a [Image #2] b"), imageBlock("A"), imageBlock("B")}),
        std::vector<std::int64_t>{1, 2}, "m", std::nullopt, std::nullopt);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].id, "m:0");
    EXPECT_FALSE((*entries)[0].userImageIDs);

    // In a page: an images-only user message leaves nothing; a queued
    // attachment keeps its own id as the base.
    Json imagesOnly = user("u", Json::array({imageBlock("A")}));
    EXPECT_TRUE(page(line(imagesOnly)).empty());
    Json attachment = queuedCommand("q", "x");
    attachment["attachment"]["prompt"] = Json::array({textBlock("[Image #3] hi"), imageBlock("A")});
    attachment["attachment"]["imagePasteIds"] = {3};
    const auto queued = page(line(attachment));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].id, "q");
    EXPECT_EQ(queued[0].text, "[Image #3] hi");
}

}  // namespace
}  // namespace nuvik::host
