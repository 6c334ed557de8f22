// Binding Claude Code processes to sessions and their enrichment, with a fake
// `claude` in the fixture home's ~/.local/bin.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Claude/ClaudeHome.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using testing::jsonLine;
using testing::writeFile;

constexpr std::int64_t ms1700 = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
Date fromMs(std::int64_t ms) { return Date{std::chrono::milliseconds(ms)}; }

Json session(std::int32_t pid, const std::string& id, const std::string& status, std::optional<std::int64_t> updatedAt = {}) {
    Json object = {{"pid", pid}, {"sessionId", id}, {"status", status}, {"cwd", "/work/app"}};
    if (updatedAt) object["updatedAt"] = *updatedAt;
    return object;
}

struct ClaudeEnrich : ::testing::Test {
    testing::ClaudeHome fixture;
    fs::path claude = fixture.home / ".local/bin/claude";

    ClaudeEnrich() {
        fs::create_directories(claude.parent_path());
        // Counts its runs; its mode file says how to fail.
        testing::writeScript(claude, R"SH(
[ "$1 $2" = "agents --json" ] || exit 3
echo run >> "$0.runs"
case "$(cat "$0.mode" 2>/dev/null)" in
  fail) exit 1 ;;
  sleep) exec sleep 20 ;;
  big) head -c 2100000 /dev/zero | tr '\0' ' ' ; echo '[]' ;;
  *) cat "$0.json" ;;
esac
)SH");
    }

    void agents(const Json& list) { writeFile(claude.string() + ".json", list.dump()); }
    void mode(const std::string& name) { writeFile(claude.string() + ".mode", name); }
    int runs() const {
        const std::string log = testing::readFile(claude.string() + ".runs");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    void stateFile(const std::string& name, const Json& object) {
        writeFile(fixture.base / "sessions" / name, object.dump());
    }

    std::shared_ptr<ClaudeCodeEnricher> withClaude(
        std::function<std::optional<Date>(std::int32_t)> processStart = [](std::int32_t) { return std::nullopt; }) {
        auto configuration = fixture.configuration();
        configuration.claudeExecutable = claude.string();
        return fixture.enricher(configuration, std::move(processStart));
    }
    std::map<std::int32_t, ClaudeLiveSession> live(const std::shared_ptr<ClaudeCodeEnricher>& enricher) {
        return fixture.pool.run([&]() { return enricher->liveSessions(); });
    }
    std::map<std::int32_t, AgentEnrichment> enrich(const std::shared_ptr<ClaudeCodeEnricher>& enricher,
                                                   std::vector<std::int32_t> pids) {
        return fixture.pool.run([&]() { return enricher->enrich(pids); });
    }
};

std::vector<std::int32_t> keys(const auto& map) {
    std::vector<std::int32_t> result;
    for (const auto& [key, value] : map) result.push_back(key);
    return result;
}

TEST_F(ClaudeEnrich, WithoutAnExecutableTheStateFilesStandIn) {
    stateFile("4242.json", session(4242, "s-4242", "idle"));
    stateFile("100.json", session(200, "s-200", "busy"));  // named after one process, naming another
    stateFile("notes.txt", session(7, "s-7", "idle"));
    Json big = session(9, "s-9", "idle");
    big["pad"] = std::string(300'000, 'x');
    stateFile("9.json", big);
    auto enricher = fixture.enricher();

    EXPECT_EQ(keys(live(enricher)), (std::vector<std::int32_t>{200, 4242}));
    EXPECT_TRUE(enrich(enricher, {}).empty());
    // A state file binds only the process it names itself.
    EXPECT_EQ(keys(enrich(enricher, {100, 200, 4242, 9})), (std::vector<std::int32_t>{200, 4242}));
    EXPECT_EQ(enrich(enricher, {4242}).at(4242).agentSessionID, "s-4242");
}

TEST_F(ClaudeEnrich, AFailedCommandBacksOffForAMinute) {
    mode("fail");
    stateFile("5.json", session(5, "s-5", "idle"));
    auto enricher = withClaude();
    EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{5});
    EXPECT_EQ(runs(), 1);
    fixture.advance(std::chrono::seconds(59));
    EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{5});
    EXPECT_EQ(runs(), 1);  // backing off: the state files answer
    fixture.advance(std::chrono::seconds(1));
    mode("ok");
    agents(Json::array({session(6, "s-6", "busy")}));
    EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{6});
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{6});
    EXPECT_EQ(runs(), 3);  // a success sets no back-off

    // Output that is not a list of sessions, or too much of it, fails the same way.
    for (const std::string failing : {"not json", "big"}) {
        fixture.advance(std::chrono::seconds(60));
        if (failing == "big") {
            mode("big");
        } else {
            mode("ok");
            writeFile(claude.string() + ".json", failing);
        }
        const int before = runs();
        EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{5}) << failing;
        EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{5}) << failing;
        EXPECT_EQ(runs(), before + 1) << failing;
    }
}

TEST_F(ClaudeEnrich, ACommandThatHangsTimesOutAndBacksOff) {
    mode("sleep");
    stateFile("5.json", session(5, "s-5", "idle"));
    auto enricher = withClaude();
    EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{5});
    EXPECT_EQ(keys(live(enricher)), std::vector<std::int32_t>{5});
    EXPECT_EQ(runs(), 1);
}

TEST_F(ClaudeEnrich, TheAgentsListWinsOverStateFiles) {
    agents(Json::array({session(1, "first", "busy"), session(2, "same", "busy", ms1700), session(3, "differs", "idle", ms1700),
                        session(1, "second", "idle")}));
    stateFile("2.json", session(2, "same", "busy", ms1700 + 5'000));
    stateFile("3.json", session(3, "differs", "busy", ms1700 + 5'000));
    stateFile("4.json", session(4, "unlisted", "idle"));
    auto enricher = withClaude();
    const auto sessions = live(enricher);
    EXPECT_EQ(keys(sessions), (std::vector<std::int32_t>{1, 2, 3}));  // the state-file folder is not scanned
    EXPECT_EQ(sessions.at(1).sessionId, "second");
    EXPECT_EQ(sessions.at(2).updatedAt, fromMs(ms1700 + 5'000));
    EXPECT_EQ(sessions.at(3).updatedAt, fromMs(ms1700));
    EXPECT_EQ(sessions.at(3).status, "idle");

    // A listed process is bound by the list; an unlisted one by its own file.
    const auto enriched = enrich(enricher, {3, 4, 8});
    EXPECT_EQ(keys(enriched), (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(enriched.at(3).state, SessionState::idle());
    EXPECT_EQ(enriched.at(3).updatedAt, fromMs(ms1700));

    agents(Json::array());
    EXPECT_TRUE(live(enricher).empty());
    EXPECT_EQ(keys(enrich(enricher, {4})), std::vector<std::int32_t>{4});
}

TEST_F(ClaudeEnrich, AStateFileOlderThanItsProcessIsNotBound) {
    const Date processStarted = fromMs(ms1700 + 60'000);
    auto enricher = fixture.enricher(fixture.configuration(), [&](std::int32_t) { return processStarted; });
    Json stale = session(11, "stale", "idle");
    stale["startedAt"] = ms1700;  // a minute before the process
    stateFile("11.json", stale);
    Json fresh = session(12, "fresh", "idle");
    fresh["startedAt"] = ms1700 + 59'000;  // within the tolerance
    stateFile("12.json", fresh);
    EXPECT_EQ(keys(enrich(enricher, {11, 12})), std::vector<std::int32_t>{12});
}

TEST_F(ClaudeEnrich, EnrichmentFromTheTranscriptAndTheSession) {
    auto enricher = fixture.enricher();
    const fs::path path = fixture.transcript("/work/app", "full");
    auto assistant = [](const std::string& uuid, Json content, const std::string& timestamp) {
        return Json{{"type", "assistant"}, {"uuid", uuid}, {"timestamp", timestamp},
                    {"message", {{"role", "assistant"}, {"model", "claude-opus-4-5"}, {"content", content}}}};
    };
    writeFile(path, jsonLine({{"type", "user"}, {"uuid", "u1"}, {"timestamp", "2026-03-01T10:00:00Z"},
                              {"message", {{"role", "user"}, {"content", "Please   fix\nthe build"}}}}) +
                        jsonLine(assistant("a1", Json::array({{{"type", "text"}, {"text", "Fixed the\nbuild."}}}),
                                           "2026-03-01T10:00:05Z")) +
                        jsonLine({{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", 5000},
                                  {"timestamp", "2026-03-01T10:00:06Z"}}));
    const auto subagent = fs::path(fixture.base / "projects/-work-app/full/subagents/agent-a0123456789.meta.json");
    writeFile(subagent, Json{{"description", "helper"}}.dump());

    ClaudeLiveSession s;
    s.pid = 1;
    s.sessionId = "full";
    s.cwd = "/work/app";
    s.status = "shell";
    s.name = "session name";
    s.updatedAt = *ISODate::parse(std::string_view("2026-03-01T10:00:03Z"));
    auto enrichment = fixture.pool.run([&]() { return enricher->enrichment(s); });
    EXPECT_EQ(enrichment.agent, AgentKind::claude);
    EXPECT_EQ(enrichment.agentSessionID, "full");
    EXPECT_EQ(enrichment.title, "session name");  // the name before the first prompt
    EXPECT_EQ(enrichment.preview, "Fixed the build.");
    EXPECT_EQ(enrichment.transcriptPath, path.string());
    EXPECT_EQ(enrichment.statusSource, StatusSource::stateFile);
    EXPECT_EQ(enrichment.state, SessionState::idle());  // "shell", and the turn ended after the update
    EXPECT_EQ(enrichment.lastActivityAt, *ISODate::parse(std::string_view("2026-03-01T10:00:05Z")));
    EXPECT_EQ(enrichment.updatedAt, *ISODate::parse(std::string_view("2026-03-01T10:00:06Z")));
    EXPECT_EQ(enrichment.activityLine, "Fixed the");
    ASSERT_TRUE(enrichment.model);
    EXPECT_EQ(enrichment.model->name, "claude-opus-4-5");
    ASSERT_TRUE(enrichment.subagents);
    ASSERT_EQ(enrichment.subagents->size(), 1u);
    EXPECT_EQ(enrichment.subagents->front().title, "helper");
    EXPECT_FALSE(enrichment.codexHookThreadID);

    // Updated after the turn ended: still working.
    s.updatedAt = *ISODate::parse(std::string_view("2026-03-01T10:00:07Z"));
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->enrichment(s); }).state, SessionState::working());
    s.name.reset();
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->enrichment(s); }).title, "Please fix the build");

    // No transcript: only the session's own facts.
    ClaudeLiveSession bare;
    bare.pid = 2;
    bare.sessionId = "nowhere";
    bare.status = "waiting";
    bare.waitingFor = "permission to run";
    bare.name = std::string(120, 'a') + "\n\n" + std::string(130, 'b');
    bare.startedAt = fromMs(ms1700);
    enrichment = fixture.pool.run([&]() { return enricher->enrichment(bare); });
    EXPECT_EQ(enrichment.title, std::string(120, 'a') + " " + std::string(78, 'b') + "…");
    EXPECT_EQ(enrichment.state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_FALSE(enrichment.preview);
    EXPECT_FALSE(enrichment.transcriptPath);
    EXPECT_FALSE(enrichment.subagents);
    EXPECT_FALSE(enrichment.model);
    EXPECT_FALSE(enrichment.lastActivityAt);
    EXPECT_EQ(enrichment.updatedAt, fromMs(ms1700));

    // A 250-character title source with line breaks.
    bare.name.reset();
    const fs::path titled = fixture.transcript("/t", "titled");
    writeFile(titled, jsonLine({{"type", "custom-title"}, {"customTitle", std::string(100, 'x') + "\n\n" + std::string(150, 'y')}}));
    bare.sessionId = "titled";
    bare.cwd = "/t";
    enrichment = fixture.pool.run([&]() { return enricher->enrichment(bare); });
    ASSERT_TRUE(enrichment.title);
    EXPECT_EQ(*enrichment.title, std::string(100, 'x') + " " + std::string(98, 'y') + "…");
    EXPECT_EQ(enrichment.updatedAt, fromMs(ms1700));  // the start time before the file's time

    bare.startedAt.reset();
    testing::setModified(titled, fromMs(ms1700 + 1'000));
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->enrichment(bare); }).updatedAt, fromMs(ms1700 + 1'000));
}

TEST_F(ClaudeEnrich, ShellStateWithABackgroundTaskOrNoTurnEnd) {
    auto enricher = fixture.enricher();
    const fs::path path = fixture.transcript("/w", "bg");
    const std::string prompt = jsonLine({{"type", "user"}, {"uuid", "u"}, {"timestamp", "2026-03-01T10:00:00Z"},
                                         {"message", {{"role", "user"}, {"content", "run it"}}}});
    const std::string started =
        jsonLine({{"type", "user"}, {"toolUseResult", {{"backgroundTaskId", "b1"}}},
                  {"message", {{"role", "user"}, {"content", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}}})}}}});
    const std::string ended = jsonLine({{"type", "system"}, {"subtype", "turn_duration"}, {"timestamp", "2026-03-01T10:00:06Z"}});
    ClaudeLiveSession s;
    s.sessionId = "bg";
    s.cwd = "/w";
    s.status = "shell";
    s.updatedAt = *ISODate::parse(std::string_view("2026-03-01T11:00:00Z"));  // after the end

    writeFile(path, prompt + started + ended);
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->enrichment(s); }).state, SessionState::idle());
    writeFile(path, prompt + started);
    EXPECT_EQ(fixture.pool.run([&]() { return enricher->enrichment(s); }).state, SessionState::working());
}

TEST_F(ClaudeEnrich, AdaptersHandTheEnricherToTheTerminalSources) {
    auto enricher = fixture.enricher();
    const auto adapters = claudeAdapters(enricher);
    ASSERT_TRUE(adapters.claudeEnrich);
    ASSERT_TRUE(adapters.claudeTranscript);
    ASSERT_TRUE(adapters.claudeSubagentTranscript);
    EXPECT_FALSE(adapters.codexEnrich);
    EXPECT_FALSE(adapters.codexTranscript);
    EXPECT_FALSE(adapters.codexSubagentTranscript);

    stateFile("31.json", session(31, "s31", "idle"));
    EXPECT_EQ(keys(fixture.pool.run([&]() { return adapters.claudeEnrich({31, 32}); })), std::vector<std::int32_t>{31});

    const fs::path path = fixture.transcript("/w", "s31");
    writeFile(path, jsonLine({{"type", "user"}, {"uuid", "a"}, {"message", {{"content", "early"}}}}) + std::string(3000, ' ') +
                        "\n" + jsonLine({{"type", "user"}, {"uuid", "b"}, {"message", {{"content", "late"}}}}));
    TranscriptReading reading;
    reading.tailBytes = 1000;
    reading.report = std::make_shared<TranscriptReading::Report>();
    const auto entries = fixture.pool.run([&]() { return adapters.claudeTranscript(path.string(), 10, reading); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "late");
    EXPECT_EQ(reading.report->covered(), false);
    EXPECT_EQ(fixture.pool.run([&]() { return adapters.claudeSubagentTranscript(path.string(), "../../x", 10); }),
              std::nullopt);
}

}  // namespace
}  // namespace nuvik::host
