#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Files/BoundedFile.hpp"
#include "Search/SearchFixtures.hpp"
#include "Search/SearchTranscript.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* session = "5a0e6f2c-8a3b-4c1d-9e2f-0123456789ab";

std::optional<SearchTranscript> readFrom(const fs::path& path, StartAgent agent = StartAgent::claude) {
    return BoundedFile::withOpened(path, SystemFileIO::linksRefused(), [&](const BoundedFile::Opened& opened) {
        return SearchTranscript::read(opened, agent);
    });
}

SearchTranscript parsed(const std::string& lines, StartAgent agent = StartAgent::claude) {
    SearchTranscript transcript;
    transcript.parse(lines, agent);
    return transcript;
}

std::string user(const std::string& text, const std::string& timestamp = "2026-01-05T10:00:00Z") {
    return claudeLine("user", text, session, "/work/app", timestamp);
}

// A line of about `bytes` bytes holding one assistant message.
std::string paddedLine(const std::string& marker, std::size_t bytes) {
    std::string line = claudeLine("assistant", marker + " " + std::string(bytes, 'p'), session, "/work/app");
    return line;
}

TEST(SearchTranscript, ALargeFileIsSampledFromItsHeadAndTailOnly) {
    SearchHome home;
    // Head: whole lines; middle; tail. Lines of about 100 KB, so the cut
    // between head and tail falls inside lines.
    std::string body;
    for (int i = 0; i < 30; ++i) body += paddedLine(fmt::format("line{}", i), 100'000);
    ASSERT_GT(body.size(), 3'000'000u);
    auto path = home.home / "big.jsonl";
    writeText(path, body);
    auto transcript = readFrom(path);
    ASSERT_TRUE(transcript.has_value());
    EXPECT_TRUE(transcript->sampled);
    std::vector<std::string> markers;
    for (const auto& message : transcript->messages) markers.push_back(message.substr(0, message.find(' ')));
    // About 10 lines fit in each MiB: the first complete lines, the last complete lines.
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers.front(), "line0");
    EXPECT_EQ(markers.back(), "line29");
    EXPECT_EQ(std::count(markers.begin(), markers.end(), "line15"), 0);
    EXPECT_LT(markers.size(), 30u);
}

TEST(SearchTranscript, AFileOfExactlyTwoMebibytesIsReadWhole) {
    SearchHome home;
    const std::size_t target = SearchTranscript::wholeFileBytes;
    const std::string filler = claudeLine("assistant", std::string(900, 'f'), session, "/work/app");
    std::string body = user("first words");
    std::size_t fillers = 1;
    while (target - body.size() > 2 * filler.size()) {
        body += filler;
        ++fillers;
    }
    // The last line takes the exact rest.
    const std::string bare = user("last");
    const std::size_t room = target - body.size();
    body += user("last" + std::string(room - bare.size(), 'z'));
    ASSERT_EQ(body.size(), target);
    auto path = home.home / "exact.jsonl";
    writeText(path, body);
    auto transcript = readFrom(path);
    ASSERT_TRUE(transcript.has_value());
    EXPECT_FALSE(transcript->sampled);
    EXPECT_EQ(transcript->messages.size(), fillers + 1);
    EXPECT_EQ(transcript->messages.front(), "first words");
    EXPECT_TRUE(transcript->messages.back().starts_with("lastzz"));

    // One byte more and only head and tail are read.
    writeText(path, body + "\n");
    auto larger = readFrom(path);
    ASSERT_TRUE(larger.has_value());
    EXPECT_TRUE(larger->sampled);
}

TEST(SearchTranscript, AnOverlongLineIsSkippedAndTheLinesAroundItRead) {
    auto transcript = parsed(user("before") + paddedLine("huge", 600'000) + user("after"));
    EXPECT_EQ(transcript.messages, (std::vector<std::string>{"before", "after"}));
    EXPECT_TRUE(transcript.sampled);
}

TEST(SearchTranscript, LongMessagesAreCutOnACharacterBoundary) {
    auto ascii = parsed(user(std::string(5'000, 'a')));
    ASSERT_EQ(ascii.messages.size(), 1u);
    EXPECT_EQ(ascii.messages[0], std::string(4'096, 'a'));
    EXPECT_TRUE(ascii.sampled);

    // 4,095 ASCII bytes, then "é" (2 bytes) across the limit.
    auto split = parsed(user(std::string(4'095, 'b') + "\xC3\xA9" + "tail"));
    ASSERT_EQ(split.messages.size(), 1u);
    EXPECT_EQ(split.messages[0], std::string(4'095, 'b'));

    struct Case {
        std::string text;
        std::size_t bytes;
        std::string expected;
    };
    for (const auto& c : {Case{"a\xC3\xA9z", 2, "a"}, Case{"a\xC3\xA9z", 3, "a\xC3\xA9"}, Case{"abc", 10, "abc"},
                          Case{"\xF0\x9F\x98\x80", 3, ""}, Case{"", 0, ""}})
        EXPECT_EQ(SearchTranscript::capped(c.text, c.bytes), c.expected) << c.text << " " << c.bytes;
}

TEST(SearchTranscript, ClaudeRecordsThatAreNotConversationAddNoMessage) {
    Json sidechain = Json::parse(user("side"));
    sidechain["isSidechain"] = true;
    Json meta = Json::parse(user("meta"));
    meta["isMeta"] = true;
    Json compact = Json::parse(user("summary of earlier"));
    compact["isCompactSummary"] = true;
    auto transcript = parsed(sidechain.dump() + "\n" + meta.dump() + "\n" + compact.dump() + "\n" +
                             user("  <command-name>/clear</command-name>") + user("real prompt") + "not json\n" +
                             "[1,2]\n");
    EXPECT_EQ(transcript.messages, std::vector<std::string>{"real prompt"});
    EXPECT_EQ(transcript.firstPrompt, "real prompt");
}

TEST(SearchTranscript, IdentityIsSetOnlyByAValidIdTogetherWithAValidFolder) {
    struct Case {
        std::string id;
        std::string cwd;
        bool accepted;
    };
    for (const auto& c : {Case{session, "/work/app", true}, Case{"not-a-uuid", "/work/app", false},
                          Case{session, "relative/path", false}, Case{session, "/work/with\ttab", false},
                          Case{session, std::string("/").append(1'024, 'd'), false},
                          Case{"5A0E6F2C-8A3B-4C1D-9E2F-0123456789AB", "/work/app", true}}) {
        auto transcript = parsed(claudeLine("user", "hi", c.id, c.cwd));
        EXPECT_EQ(transcript.id.has_value(), c.accepted) << c.id << " " << c.cwd;
        EXPECT_EQ(transcript.folder, c.accepted ? c.cwd : "");
    }
    // A refused first record leaves room for a later valid one; the first valid one stays.
    auto later = parsed(claudeLine("user", "a", "bad", "/x") + claudeLine("user", "b", session, "/work/app") +
                        claudeLine("user", "c", "11111111-2222-3333-4444-555555555555", "/other"));
    ASSERT_TRUE(later.id.has_value());
    EXPECT_EQ(later.id, UUID::parse(session));
    EXPECT_EQ(later.folder, "/work/app");
}

TEST(SearchTranscript, TitlesAreOneLineAndTheLaterOneWins) {
    auto titled = [](const std::string& type, const std::string& key, const std::string& value) {
        return Json{{"type", type}, {key, value}, {"sessionId", session}}.dump() + "\n";
    };
    auto transcript = parsed(titled("custom-title", "customTitle", "first") +
                             titled("custom-title", "customTitle", "  fixing\n the   parser \t now ") +
                             titled("ai-title", "aiTitle", std::string(200, 'x')));
    EXPECT_EQ(transcript.customTitle, "fixing the parser now");
    EXPECT_EQ(transcript.aiTitle, std::string(119, 'x') + "\xE2\x80\xA6");
}

TEST(SearchTranscript, QueuedHumanMessagesCountAsUserMessages) {
    Json queued = {{"type", "attachment"},
                   {"timestamp", "2026-01-05T11:00:00Z"},
                   {"attachment",
                    {{"type", "queued_command"}, {"prompt", "queued words"}, {"origin", {{"kind", "human"}}}}}};
    Json peer = queued;
    peer["attachment"]["origin"]["kind"] = "peer";
    peer["attachment"]["prompt"] = "from a peer";
    auto transcript = parsed(queued.dump() + "\n" + peer.dump() + "\n");
    EXPECT_EQ(transcript.messages, std::vector<std::string>{"queued words"});
    EXPECT_EQ(transcript.firstPrompt, "queued words");
}

TEST(SearchTranscript, LastActivityIsTheLatestMessageTime) {
    auto transcript = parsed(user("a", "2026-01-05T10:00:00Z") + user("b", "2026-01-05T09:00:00Z") +
                             claudeLine("assistant", "c", session, "/work/app", "no time"));
    EXPECT_EQ(transcript.messages.size(), 3u);
    EXPECT_EQ(transcript.lastActivity, DateCoding::parse("2026-01-05T10:00:00Z"));
}

TEST(SearchTranscript, CodexRolloutsGiveIdentityMessagesAndTheSubagentFlag) {
    const std::string id = "019b1234-5678-7abc-8def-0123456789ab";
    auto main = parsed(codexMeta(id, "/work/app") + codexMessage("user", "make it faster") +
                           codexMessage("assistant", "done") + codexMessage("developer", "hidden"),
                       StartAgent::codex);
    EXPECT_EQ(main.id, UUID::parse(id));
    EXPECT_EQ(main.messages, (std::vector<std::string>{"make it faster", "done"}));
    EXPECT_FALSE(main.subagent);
    const fs::path rollout = "/h/.codex/sessions/rollout-2026-01-05T10-00-00-" + id + ".jsonl";
    EXPECT_EQ(main.resumableID(rollout), UUID::parse(id));

    auto sub = parsed(codexMeta(id, "/work/app", true) + codexMessage("user", "sub task"), StartAgent::codex);
    EXPECT_TRUE(sub.subagent);
    EXPECT_EQ(sub.resumableID(rollout), std::nullopt);

    Json sourced = Json::parse(codexMeta(id, "/work/app"));
    sourced["payload"]["source"] = {{"subagent", "review"}};
    EXPECT_TRUE(parsed(sourced.dump() + "\n", StartAgent::codex).subagent);
}

TEST(SearchTranscript, ResumableIdNeedsTheFileNameToEndWithTheId) {
    auto transcript = parsed(user("hi"));
    EXPECT_EQ(transcript.resumableID(fs::path("/p/5A0E6F2C-8A3B-4C1D-9E2F-0123456789AB.jsonl")), UUID::parse(session));
    EXPECT_EQ(transcript.resumableID(fs::path(std::string("/p/") + session + ".jsonl")), UUID::parse(session));
    EXPECT_EQ(transcript.resumableID(fs::path("/p/other.jsonl")), std::nullopt);
    EXPECT_EQ(parsed("").resumableID(fs::path(std::string("/p/") + session + ".jsonl")), std::nullopt);
}

TEST(SearchTranscript, CancellationStopsParsingAndKeepsWhatWasGathered) {
    int lines = 0;
    SearchTranscript transcript;
    transcript.parse(user("one") + user("two") + user("three"), StartAgent::claude, [&] { return ++lines > 2; });
    EXPECT_EQ(transcript.messages, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace nuvik::host::testing
