// Subagents beside a session transcript: the listing with its age rules and
// cache, and subagent transcripts.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Claude/ClaudeHome.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using Status = SubagentSummary::Status;
using testing::jsonLine;
using testing::writeFile;

Json sideReply(const std::string& uuid, const std::string& text, const std::string& timestamp) {
    return {{"type", "assistant"}, {"uuid", uuid}, {"timestamp", timestamp}, {"isSidechain", true},
            {"message", {{"role", "assistant"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
}

struct ClaudeSubagents : ::testing::Test {
    testing::ClaudeHome fixture;
    std::shared_ptr<ClaudeCodeEnricher> enricher = fixture.enricher();
    fs::path parent = fixture.transcript("/w", "parent");
    fs::path folder = fs::path(parent.string().substr(0, parent.string().size() - 6)) / "subagents";

    // A subagent whose files were last modified `age` before the enricher's clock.
    void subagent(const std::string& id, std::chrono::seconds age, std::optional<Json> meta,
                  std::optional<std::string> transcript = std::string()) {
        const Date when = fixture.now() - age;
        if (transcript) {
            const fs::path path = folder / ("agent-" + id + ".jsonl");
            writeFile(path, transcript->empty() ? jsonLine(sideReply("s", "Reading the sources", "2026-03-01T09:00:00Z"))
                                                : *transcript);
            testing::setModified(path, when);
        }
        if (meta) {
            const fs::path path = folder / ("agent-" + id + ".meta.json");
            writeFile(path, meta->dump());
            testing::setModified(path, when);
        }
    }

    std::vector<SubagentSummary> list(ClaudeCodeEnricher::Ends ends = {}) {
        return fixture.pool.run([&]() { return enricher->subagents(parent.string(), ends); });
    }
};

std::string id(int n) {
    std::string digits = std::to_string(n);
    return "a" + std::string(12 - digits.size(), '0') + digits;
}

TEST_F(ClaudeSubagents, StatusTitleAndAgeRules) {
    using namespace std::chrono_literals;
    subagent(id(1), 30min, Json{{"description", "  Find  the\nbug "}, {"agentType", "explorer"}});
    subagent(id(2), 2h, Json{{"agentType", "reviewer"}});
    subagent(id(3), 25h, std::nullopt);
    subagent(id(4), 25h, std::nullopt);                                   // done, yet too old
    subagent(id(5), 10min, Json{{"finished", true}, {"description", ""}});  // empty description still wins
    subagent(id(6), 5min, Json{{"finished", true}, {"agentType", std::string(70, 't')}});  // the ends map wins
    subagent(id(7), 1min, Json{{"description", "meta only"}}, std::nullopt);
    writeFile(folder / "agent-A0123456789.jsonl", "x\n");
    writeFile(folder / "agent-a1234567.jsonl", "x\n");
    writeFile(folder / ("agent-a" + std::string(41, '1') + ".jsonl"), "x\n");
    writeFile(folder / "agent-a12345678.txt", "x\n");

    const auto listed = list({{id(4), Status::done}, {id(6), Status::failed}, {id(9), Status::done}});
    std::vector<std::string> ids;
    for (const auto& s : listed) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{id(7), id(6), id(5), id(1), id(2)}));  // newest first
    std::map<std::string, SubagentSummary> byID;
    for (const auto& s : listed) byID[s.id] = s;

    const auto& running = byID[id(1)];
    EXPECT_EQ(running.status, Status::running);
    EXPECT_EQ(running.title, "Find the bug");
    EXPECT_EQ(running.agentType, "explorer");
    EXPECT_EQ(running.activityLine, "Reading the sources");
    EXPECT_EQ(running.startedAt, *ISODate::parse(std::string_view("2026-03-01T09:00:00Z")));
    EXPECT_EQ(running.lastActivityAt, running.startedAt);

    EXPECT_EQ(byID[id(2)].status, Status::unknown);
    EXPECT_EQ(byID[id(2)].title, "reviewer");
    EXPECT_FALSE(byID[id(2)].activityLine);
    EXPECT_EQ(byID[id(5)].status, Status::done);
    EXPECT_EQ(byID[id(5)].title, "");
    EXPECT_EQ(byID[id(6)].status, Status::failed);
    EXPECT_EQ(byID[id(6)].agentType, std::string(63, 't') + "…");
    EXPECT_EQ(byID[id(7)].title, "meta only");
    EXPECT_FALSE(byID[id(7)].startedAt);
    EXPECT_FALSE(byID[id(7)].activityLine);
    EXPECT_EQ(byID[id(7)].status, Status::running);
    EXPECT_FALSE(byID.contains(id(3)));

    // No metadata at all: "Subagent".
    subagent(id(8), 1s, std::nullopt);
    EXPECT_EQ(list().front().title, "Subagent");
}

TEST_F(ClaudeSubagents, OnlyTheFortyNewestAreListedBeforeTheAgeFilter) {
    using namespace std::chrono_literals;
    for (int n = 0; n < 44; ++n) subagent(id(n), std::chrono::seconds(90'000 + n), std::nullopt);
    subagent(id(99), 100'000s, std::nullopt);  // running only by its ends... but 45th newest
    const auto listed = list({{id(99), Status::running}, {id(0), Status::running}});
    // Of the forty newest only id(0) is running; id(99) fell outside the forty.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, id(0));
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->cacheSizes(); }).second, 40u);
}

TEST_F(ClaudeSubagents, EntriesAreRebuiltWhenEitherFileChanges) {
    using namespace std::chrono_literals;
    subagent(id(1), 1min, Json{{"description", "first"}});
    EXPECT_EQ(list().front().title, "first");

    // Same stats: the cached entry stands.
    const fs::path meta = folder / ("agent-" + id(1) + ".meta.json");
    const auto stamp = fs::last_write_time(meta);
    writeFile(meta, Json{{"description", "other"}}.dump());
    fs::last_write_time(meta, stamp);
    EXPECT_EQ(list().front().title, "first");

    testing::setModified(meta, fixture.now() - 30s);
    EXPECT_EQ(list().front().title, "other");
    fs::remove(meta);
    EXPECT_EQ(list().front().title, "Subagent");
}

TEST_F(ClaudeSubagents, CacheStartsOverPastItsBound) {
    // 52 sessions of 40 subagents: 2,080 entries would be kept without a bound.
    for (int session = 0; session < 52; ++session) {
        parent = fixture.transcript("/w", "s" + std::to_string(session));
        folder = fs::path(parent.string().substr(0, parent.string().size() - 6)) / "subagents";
        for (int n = 0; n < 40; ++n) subagent(id(session * 100 + n), std::chrono::seconds(60 + n), std::nullopt, "\n");
        EXPECT_EQ(list().size(), 40u);
        const auto cached = fixture.pool.run([&]() { return enricher->cacheSizes(); }).second;
        EXPECT_LE(cached, 2'049u);
        if (session == 51) { EXPECT_LT(cached, 1'000u); }
    }
}

TEST_F(ClaudeSubagents, SubagentTranscriptsKeepStableIDsAsTheyGrow) {
    auto small = fixture.enricher(fixture.configuration(400));
    const std::string agent = id(1);
    const fs::path path = folder / ("agent-" + agent + ".jsonl");
    Json noID = sideReply("x", "step one", "2026-03-01T09:00:00Z");
    noID.erase("uuid");
    const std::string first = jsonLine(noID);
    writeFile(path, first);
    auto read = [&](std::string agentID) {
        return fixture.pool.run([&]() { return small->subagentTranscript(parent.string(), agentID, 100); });
    };
    auto entries = read(agent);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);  // sidechain records are the subagent's own
    const std::string firstID = entries->front().id;
    EXPECT_EQ(firstID, ClaudeParsers::lineID(0, first.substr(0, first.size() - 1)) + ":0");

    // Grown past the window: lines keep the ids of their place in the file.
    noID["message"]["content"][0]["text"] = "step two";
    const std::string second = jsonLine(noID);
    writeFile(path, second + second, true);
    entries = read(agent);
    ASSERT_TRUE(entries);
    ASSERT_FALSE(entries->empty());
    EXPECT_EQ(entries->back().id,
              ClaudeParsers::lineID(first.size() + second.size(), second.substr(0, second.size() - 1)) + ":0");

    // A window inside the file ignores dequeues: the one here takes the
    // message queued before the window, not the one queued inside it.
    auto enqueue = [](const std::string& text, const std::string& timestamp) {
        return jsonLine({{"type", "queue-operation"}, {"operation", "enqueue"}, {"content", text}, {"timestamp", timestamp}});
    };
    writeFile(path, enqueue("earlier", "2026-03-01T09:00:01Z") + std::string(500, ' ') + "\n" +
                        enqueue("later", "2026-03-01T09:00:02Z") +
                        jsonLine({{"type", "queue-operation"}, {"operation", "dequeue"}}));
    entries = read(agent);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().text, "later");
    EXPECT_EQ(entries->front().kind, TranscriptEntry::Kind::queued);

    EXPECT_EQ(read(id(2)), std::nullopt);  // no such file
    for (const std::string bad : {"../x", "a0123/4567", "a01234567.x", "A01234567"}) EXPECT_EQ(read(bad), std::nullopt) << bad;

    // Through the session id as well.
    writeFile(parent, jsonLine(sideReply("p", "parent", "2026-03-01T09:00:00Z")));
    const auto bySession = fixture.pool.run(
        [&]() { return small->sessionSubagentTranscript("parent", std::string("/w"), agent, 100); });
    EXPECT_TRUE(bySession);
    EXPECT_EQ(fixture.pool.run([&]() { return small->sessionSubagentTranscript("nope", std::nullopt, agent, 100); }),
              std::nullopt);
}

TEST(ClaudeSubagentNames, AgentIDsFromFolderNames) {
    EXPECT_EQ(ClaudeCodeEnricher::agentIDs({"agent-a0123456789abcdef.meta.json", "agent-a0123456789abcdef.jsonl",
                                            "agent-a11111111.jsonl", "agent-A0123456789.jsonl", "agent-a1234567.jsonl",
                                            "agent-a12345678.txt", "agent-.jsonl", "other-a11111111.jsonl"}),
              (std::set<std::string>{"a0123456789abcdef", "a11111111"}));
}

TEST(ClaudeSubagentNames, MetadataIsOneLineAndBounded) {
    const auto meta = ClaudeParsers::subagentMeta(
        Json{{"agentType", " general \n purpose "}, {"description", std::string(210, 'd')}, {"finished", "yes"}}.dump());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->agentType, "general purpose");
    EXPECT_EQ(meta->description, std::string(199, 'd') + "…");
    EXPECT_FALSE(meta->finished);
    EXPECT_FALSE(ClaudeParsers::subagentMeta("[1,2]"));
    EXPECT_FALSE(ClaudeParsers::subagentMeta("{"));
}

}  // namespace
}  // namespace nuvik::host
