#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Codex/CodexEnricher.hpp"
#include "Codex/CodexFixtures.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

using testing::assistantMessage;
using testing::at;
using testing::codexRecord;
using testing::event;
using testing::line;
using testing::MetaFields;
using testing::userMessage;
using Role = TranscriptEntry::Role;
using Enrichments = CodexEnricher::Enrichments;

const std::string idA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string idB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string idC = "cccccccc-0000-4000-8000-000000000003";
const std::string idD = "dddddddd-0000-4000-8000-000000000004";

// The system's reads, counted by path: which files a call opened and read.
class CountingIO : public SystemFileIO {
public:
    CountingIO() : SystemFileIO(true) {}
    int openForReading(const char* path) const override {
        const int fd = SystemFileIO::openForReading(path);
        std::lock_guard lock(mutex_);
        ++opens_[path];
        if (fd >= 0) paths_[fd] = path;
        return fd;
    }
    ::ssize_t readAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) const override {
        {
            std::lock_guard lock(mutex_);
            ++reads_[paths_[fd]];
        }
        return SystemFileIO::readAt(fd, buffer, count, offset);
    }
    int opens(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = opens_.find(path);
        return found == opens_.end() ? 0 : found->second;
    }
    int reads(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = reads_.find(path);
        return found == reads_.end() ? 0 : found->second;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        opens_.clear();
        reads_.clear();
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> opens_;
    mutable std::map<std::string, int> reads_;
    mutable std::map<int, std::string> paths_;
};

struct Rig {
    testing::IoPool io;
    testing::CodexHome home;
    std::shared_ptr<CountingIO> files = std::make_shared<CountingIO>();
    std::atomic<int> databaseLookups{0};
    std::optional<SessionModel> databaseModel;
    std::shared_ptr<CodexEnricher> enricher;

    explicit Rig(std::int64_t statusTailBytes = 524'288, std::int64_t transcriptTailBytes = 4'194'304) {
        auto configuration = CodexEnricher::Configuration::forHome(home.home());
        configuration.statusTailBytes = statusTailBytes;
        configuration.transcriptTailBytes = transcriptTailBytes;
        configuration.fileIO = files;
        configuration.threadModel = [this](const std::filesystem::path& base, const std::string&) {
            EXPECT_EQ(base, home.base());
            ++databaseLookups;
            return databaseModel;
        };
        enricher = std::make_shared<CodexEnricher>(io.executor(), configuration);
    }

    CodexEnricher::RolloutTail tail(const std::string& path) {
        return io.run([&]() { return enricher->tailSummary(path); });
    }
    Enrichments enrich(std::vector<CodexProcess> processes, CodexEnricher::WritablePaths writers,
                       CodexDiscoveryMode mode = CodexDiscoveryModes::standard{}) {
        return io.run([&]() { return enricher->enrich(processes, writers, mode); });
    }
    std::vector<TranscriptEntry> transcript(const std::string& path, int limit, TranscriptReading reading = {}) {
        return io.run([&]() { return enricher->transcript(path, limit, reading); });
    }
};

Date now() { return std::chrono::floor<Date::duration>(std::chrono::system_clock::now()); }

void append(const std::string& path, const std::vector<Json>& records) {
    std::string bytes;
    for (const auto& record : records) bytes += line(record);
    testing::writeBytes(path, bytes, /*append=*/true);
}

TEST(CodexRollouts, ListsRecentAndIncludedRollouts) {
    Rig rig;
    const auto week = now() - std::chrono::days(7);
    const auto recent = rig.home.rollout({idA, "/w", "2026-01-02T10:00:00Z"}, {}, now());
    const auto old = rig.home.rollout({idB, "/w", "2026-01-02T10:00:00Z"}, {}, week, "2025/12/26");
    // A meta line without "cwd": never listed.
    const auto noCwd = rig.home.sessions() / "2026/01/02" / ("rollout-x-" + idC + ".jsonl");
    testing::writeBytes(noCwd, line({{"type", "session_meta"}, {"payload", {{"id", idC}}}}));
    // No thread id in the name: listed only while recent.
    const auto unnamed = rig.home.sessions() / "2026/01/02" / "rollout-unnamed.jsonl";
    testing::writeBytes(unnamed, line(testing::metaRecord({idD, "/w"})));
    testing::writeBytes(rig.home.sessions() / "notes.jsonl", line(testing::metaRecord({idD, "/w"})));

    const auto list = [&](Date since, std::set<std::string> including) {
        std::set<std::string> ids;
        for (const auto& r : rig.io.run([&]() { return rig.enricher->recentRollouts(since, including); }))
            ids.insert(r.meta.id + (r.path == recent ? "@recent" : ""));
        return ids;
    };
    EXPECT_EQ(list(now() - std::chrono::hours(1), {}), (std::set<std::string>{idA + "@recent", idD}));
    EXPECT_EQ(list(now() - std::chrono::hours(1), {idB}), (std::set<std::string>{idA + "@recent", idB, idD}));
    testing::setModified(unnamed, week);
    EXPECT_EQ(list(now() - std::chrono::hours(1), {idB, idD}), (std::set<std::string>{idA + "@recent", idB}));

    // A thread's rollout by id: shape checked first, then the first match.
    const auto path = [&](std::string id) { return rig.io.run([&]() { return rig.enricher->rolloutPath(id); }); };
    EXPECT_EQ(path(idB), old);
    EXPECT_EQ(path("BBBBBBBB-0000-4000-8000-000000000002"), std::nullopt);
    const auto plain = rig.home.sessions() / ("x-" + std::string("eeeeeeee-0000-4000-8000-000000000005") + ".jsonl");
    testing::writeBytes(plain, "");
    EXPECT_EQ(path("eeeeeeee-0000-4000-8000-000000000005"), plain.string());
    EXPECT_EQ(path("ffffffff-0000-4000-8000-000000000006"), std::nullopt);
}

TEST(CodexRollouts, ThreadNamesFollowTheIndexFile) {
    Rig rig;
    const auto processStart = now() - std::chrono::minutes(5);
    const auto path = rig.home.rollout({idA, "/w", testing::isoText(processStart)},
                                       {userMessage("hello there", testing::isoText(processStart))}, now());
    const std::vector<CodexProcess> processes{{1, "/w", processStart, std::nullopt}};
    const CodexEnricher::WritablePaths writers{{1, {path}}};

    // No index yet: the first user message titles the thread.
    EXPECT_EQ(rig.enrich(processes, writers).at(1).title, "hello there");

    rig.home.index({{idA, "  Fix \n the   build  "}, {idB, "other"}});
    EXPECT_EQ(rig.enrich(processes, writers).at(1).title, "Fix the build");
    const auto indexPath = (rig.home.base() / "session_index.jsonl").string();
    rig.files->reset();
    EXPECT_EQ(rig.enrich(processes, writers).at(1).title, "Fix the build");
    EXPECT_EQ(rig.files->reads(indexPath), 0);  // unchanged index: not read again

    rig.home.index({{idA, "   "}});
    EXPECT_EQ(rig.enrich(processes, writers).at(1).title, "");  // present, empty

    // Only the last 4 MiB of a large index count; its cut first line does not.
    std::string big = line({{"id", idA}, {"thread_name", "lost " + std::string(4'300'000, 'x')}});
    big += line({{"id", idB}, {"thread_name", "kept"}});
    testing::writeBytes(indexPath, big);
    EXPECT_EQ(rig.enrich(processes, writers).at(1).title, "hello there");

    std::filesystem::remove(indexPath);
    EXPECT_EQ(rig.enrich(processes, writers).at(1).title, "hello there");
}

TEST(CodexRolloutTail, UnchangedRolloutIsNotReadAgain) {
    Rig rig;
    const auto path = rig.home.rollout(
        {idA, "/w"},
        {event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "t"}}), userMessage("go", "2026-01-02T10:00:00Z"),
         assistantMessage("Working on it.\nMore.", "2026-01-02T10:00:02Z"),
         codexRecord("turn_context", {{"model", "gpt-5-codex"}, {"effort", "high"}}, "2026-01-02T10:00:01Z")},
        now());
    const auto first = rig.tail(path);
    EXPECT_TRUE(first.stat.has_value());
    EXPECT_EQ(first.status.inTurn, true);
    EXPECT_EQ(first.lastAssistant, "Working on it.\nMore.");
    EXPECT_EQ(first.activity.lastActivityAt, at("2026-01-02T10:00:01Z"));
    EXPECT_EQ(first.activity.activityLine, "Working on it.");
    ASSERT_TRUE(first.model.has_value());
    EXPECT_EQ(first.model->name, "gpt-5-codex");
    rig.files->reset();
    EXPECT_EQ(rig.tail(path), first);
    EXPECT_EQ(rig.files->opens(path), 1);
    EXPECT_EQ(rig.files->reads(path), 0);
    EXPECT_EQ(rig.databaseLookups, 0);
}

TEST(CodexRolloutTail, GrowthWithinTheWindowKeepsTheTurnAndModel) {
    Rig rig(4'096);
    const auto path = rig.home.rollout(
        {idA, "/w"},
        {codexRecord("turn_context", {{"model", "o3"}}, "2026-01-02T10:00:00Z"),
         event("task_started", "2026-01-02T10:00:01Z", {{"turn_id", "t"}})},
        now());
    ASSERT_EQ(rig.tail(path).status.inTurn, true);

    // Grows in steps smaller than the window until the start falls out.
    for (int step = 0; step < 6; ++step) {
        append(path, {assistantMessage(std::string(1'000, 'a' + step), "2026-01-02T10:01:00Z")});
        const auto summary = rig.tail(path);
        EXPECT_EQ(summary.status.inTurn, true) << step;
        EXPECT_EQ(summary.status.lastEventAt, at("2026-01-02T10:00:01Z")) << step;
        ASSERT_TRUE(summary.model.has_value());
        EXPECT_EQ(summary.model->name, "o3");
    }
    EXPECT_EQ(rig.databaseLookups, 0);

    // A jump larger than the window: only the new bytes speak.
    append(path, {assistantMessage(std::string(6'000, 'z'), "2026-01-02T10:02:00Z"),
                  assistantMessage("end", "2026-01-02T10:02:01Z")});
    const auto jumped = rig.tail(path);
    EXPECT_FALSE(jumped.status.inTurn.has_value());
    EXPECT_EQ(rig.databaseLookups, 1);
}

TEST(CodexRolloutTail, RewrittenOrDatabaseModelsAreReadAgain) {
    Rig rig;
    rig.databaseModel = SessionModel{"gpt-5", std::nullopt, std::nullopt, std::nullopt};
    const auto path = rig.home.rollout({idA, "/w"}, {event("task_started", "2026-01-02T10:00:00Z")}, now());
    auto summary = rig.tail(path);
    EXPECT_EQ(summary.model, rig.databaseModel);
    EXPECT_EQ(rig.databaseLookups, 1);
    rig.tail(path);
    EXPECT_EQ(rig.databaseLookups, 1);  // unchanged: cached

    append(path, {assistantMessage("more", "2026-01-02T10:00:05Z")});
    summary = rig.tail(path);
    EXPECT_EQ(summary.status.inTurn, true);
    EXPECT_EQ(rig.databaseLookups, 2);  // a database model is never carried over

    // Same size, new content and time: summarised afresh, no carrying over.
    const auto size = std::filesystem::file_size(path);
    std::string rewritten = line(testing::metaRecord({idA, "/w"}));
    rewritten += std::string(size - rewritten.size() - 1, ' ') + "\n";
    testing::writeBytes(path, rewritten);
    testing::setModified(path, now() + std::chrono::seconds(5));
    summary = rig.tail(path);
    EXPECT_FALSE(summary.status.inTurn.has_value());
}

TEST(CodexRolloutTail, MissingRolloutsAreNotCached) {
    Rig rig;
    const auto missing = (rig.home.sessions() / ("rollout-" + idA + ".jsonl")).string();
    const auto summary = rig.tail(missing);
    EXPECT_FALSE(summary.stat.has_value());
    EXPECT_FALSE(summary.status.inTurn.has_value());
    rig.tail(missing);
    EXPECT_EQ(rig.databaseLookups, 2);

    // A thread id of the wrong shape: nothing, without a walk.
    EXPECT_FALSE(rig.io.run([&]() { return rig.enricher->threadTailSummary("../../etc"); }).has_value());
    EXPECT_FALSE(rig.io.run([&]() { return rig.enricher->threadTailSummary(idB); }).has_value());

    // A remembered rollout that moves is found again where it went.
    const auto first = rig.home.rollout({idB, "/w"}, {event("task_complete", "2026-01-02T10:00:00Z")}, now());
    auto byThread = rig.io.run([&]() { return rig.enricher->threadTailSummary(idB); });
    ASSERT_TRUE(byThread.has_value());
    EXPECT_EQ(byThread->status.inTurn, false);
    const auto moved = rig.home.sessions() / "2026/01/03";
    std::filesystem::create_directories(moved);
    std::filesystem::rename(first, moved / std::filesystem::path(first).filename());
    byThread = rig.io.run([&]() { return rig.enricher->threadTailSummary(idB); });
    ASSERT_TRUE(byThread.has_value());
    EXPECT_TRUE(byThread->stat.has_value());
    EXPECT_EQ(byThread->status.inTurn, false);
    const auto activity = rig.io.run([&]() { return rig.enricher->lastActivity(idB); });
    ASSERT_TRUE(activity.has_value());
    EXPECT_EQ(activity->lastActivityAt, at("2026-01-02T10:00:00Z"));
}

TEST(CodexRolloutTail, CacheStartsOverPastItsBound) {
    Rig rig;
    std::vector<std::string> paths;
    for (int i = 0; i <= 512; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        paths.push_back(rig.home.rollout({id, "/w"}, {}, now()));
        rig.tail(paths.back());
    }
    rig.files->reset();
    rig.tail(paths[1]);
    EXPECT_EQ(rig.files->reads(paths[1]), 0);  // 513 cached

    append(paths[0], {assistantMessage("changed", "2026-01-02T10:00:00Z")});
    rig.tail(paths[0]);  // this store empties the cache first
    rig.files->reset();
    rig.tail(paths[0]);
    EXPECT_EQ(rig.files->reads(paths[0]), 0);
    rig.tail(paths[1]);
    EXPECT_GT(rig.files->reads(paths[1]), 0);
}

TEST(CodexTranscriptPages, PagesRefuseLinksAndReportCoverage) {
    Rig rig(524'288, 4'096);
    const auto path = rig.home.rollout(
        {idA, "/w"}, {userMessage("one", "2026-01-02T10:00:00Z"), assistantMessage("two", "2026-01-02T10:00:01Z")},
        now());
    auto report = std::make_shared<TranscriptReading::Report>();
    const auto entries = rig.transcript(path, 10, {std::nullopt, report});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "one");
    EXPECT_EQ(report->covered(), true);

    const auto link = rig.home.sessions() / ("rollout-link-" + idB + ".jsonl");
    std::filesystem::create_symlink(path, link);
    EXPECT_TRUE(rig.transcript(link.string(), 10).empty());
    EXPECT_TRUE(rig.tail(link.string()).stat.has_value());  // the summary follows links
    EXPECT_TRUE(rig.transcript((rig.home.sessions()).string(), 10).empty());

    // Ids stay put while the file grows past the window.
    const auto before = rig.transcript(path, 1);
    append(path, {assistantMessage(std::string(4'000, 'x'), "2026-01-02T10:00:02Z"),
                  assistantMessage("last", "2026-01-02T10:00:03Z")});
    report = std::make_shared<TranscriptReading::Report>();
    const auto after = rig.transcript(path, 3, {std::nullopt, report});
    EXPECT_EQ(report->covered(), false);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[2].text, "last");
}

TEST(CodexTranscriptPages, WidensOnceWhenTheWindowStartsInALongLine) {
    Rig rig(524'288, 4'096);
    const auto path = rig.home.rollout({idA, "/w"},
                                       {userMessage("question", "2026-01-02T10:00:00Z"),
                                        assistantMessage(std::string(5'000, 'y'), "2026-01-02T10:00:01Z"),
                                        assistantMessage("short", "2026-01-02T10:00:02Z")},
                                       now());
    // The 4 KiB window starts inside the long reply: read again 16 KiB wide.
    const auto widened = rig.transcript(path, 10);
    ASSERT_EQ(widened.size(), 3u);
    EXPECT_EQ(widened[0].text, "question");

    // A caller's own window is never widened.
    const auto fixed = rig.transcript(path, 10, {4'096, nullptr});
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0].text, "short");
}

TEST(CodexSubagents, ListsChildrenAndReadsTheirTranscripts) {
    Rig rig;
    const auto recent = now() - std::chrono::minutes(1);
    rig.home.rollout({idA, "/w", "2026-01-02T10:00:00Z"}, {}, recent);
    rig.home.rollout({idB, "/w", "2026-01-02T10:01:00Z", idA, "Scout", "/root/explore/"},
                     {event("task_started", "2026-01-02T10:01:00Z", {{"turn_id", "s"}}),
                      codexRecord("response_item",
                                  {{"type", "local_shell_call"}, {"call_id", "c"}, {"action", {{"command", {"ls"}}}}},
                                  "2026-01-02T10:01:05Z")},
                     recent);
    rig.home.rollout({idC, "/w", "2026-01-02T10:02:00Z", idA, std::nullopt, std::nullopt},
                     {event("task_started", "2026-01-02T10:02:00Z", {{"turn_id", "x"}}),
                      event("turn_aborted", "2026-01-02T10:02:09Z", {{"turn_id", "x"}})},
                     recent);
    rig.home.rollout({idD, "/w", "2026-01-02T10:03:00Z", "AAAAAAAA-0000-4000-8000-000000000001"}, {}, recent);

    const auto subagents = rig.io.run([&]() { return rig.enricher->subagents(idA); });
    ASSERT_EQ(subagents.size(), 2u);
    const auto& scout = subagents[0].id == idB ? subagents[0] : subagents[1];
    const auto& other = subagents[0].id == idB ? subagents[1] : subagents[0];
    EXPECT_EQ(scout.title, "Scout \u00B7 explore");
    EXPECT_EQ(scout.status, SubagentSummary::Status::running);
    EXPECT_EQ(scout.activityLine, ActivityLine::tool("shell", "ls"));
    EXPECT_EQ(scout.startedAt, at("2026-01-02T10:01:00Z"));
    EXPECT_EQ(scout.lastActivityAt, at("2026-01-02T10:01:05Z"));
    EXPECT_EQ(other.title, "Subagent");
    EXPECT_EQ(other.status, SubagentSummary::Status::stopped);
    EXPECT_FALSE(other.activityLine.has_value());

    const auto read = [&](std::string parent, std::string thread) {
        return rig.io.run([&]() { return rig.enricher->subagentTranscript(parent, thread, 10); });
    };
    const auto entries = read(idA, idB);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().toolName, "shell");
    EXPECT_FALSE(read(idD, idB).has_value());  // recorded under another parent
    EXPECT_FALSE(read(idA, idD).has_value());  // parent differs in case

    // Not listed since start and older than a day: unknown.
    Rig fresh;
    fresh.home.rollout({idB, "/w", "2026-01-02T10:01:00Z", idA}, {}, now() - std::chrono::hours(25));
    EXPECT_FALSE(fresh.io.run([&]() { return fresh.enricher->subagentTranscript(idA, idB, 10); }).has_value());
}

TEST(CodexEnrich, FullRecordsAndPlaceholders) {
    Rig rig;
    const auto started = now() - std::chrono::hours(2);
    const auto bound = rig.home.rollout(
        {idA, "/repo", testing::isoText(started)},
        {userMessage("Refactor the " + std::string(300, 'p'), "2026-01-02T10:00:00Z"),
         event("task_started", "2026-01-02T10:00:00Z", {{"turn_id", "t"}}),
         assistantMessage("All  done.\nTests pass.", "2026-01-02T10:00:07Z"),
         codexRecord("turn_context", {{"model", "gpt-5-codex"}, {"effort", "medium"}}, "2026-01-02T10:00:01Z"),
         event("task_complete", "2026-01-02T10:00:09Z", {{"turn_id", "t"}})},
        now());
    const auto child = rig.home.rollout({idB, "/repo", testing::isoText(started), idA, "Helper", "/root/helper"},
                                        {event("task_complete", "2026-01-02T10:00:08Z")}, now());

    EXPECT_TRUE(rig.enrich({}, {}).empty());

    const std::vector<CodexProcess> processes{{10, "/repo/sub", started - std::chrono::hours(1), std::nullopt},
                                              {11, "/elsewhere", started - std::chrono::hours(1), std::nullopt}};
    // The parent holds its own and its subagent's rollout open.
    const auto result = rig.enrich(processes, {{10, {bound, child}}});
    ASSERT_EQ(result.size(), 2u);
    const auto& full = result.at(10);
    EXPECT_EQ(full.agent, AgentKind::codex);
    EXPECT_EQ(full.agentSessionID, idA);
    EXPECT_EQ(full.title, "Refactor the " + std::string(186, 'p') + "\u2026");
    EXPECT_EQ(full.state, SessionState::idle());
    EXPECT_EQ(full.statusSource, StatusSource::stateFile);
    EXPECT_EQ(full.updatedAt, at("2026-01-02T10:00:09Z"));
    EXPECT_EQ(full.preview, "All done. Tests pass.");
    EXPECT_EQ(full.cwd, "/repo");
    EXPECT_EQ(full.transcriptPath, bound);
    EXPECT_EQ(full.model, (SessionModel{"gpt-5-codex", "medium", at("2026-01-02T10:00:01Z"), std::nullopt}));
    ASSERT_TRUE(full.subagents.has_value());
    ASSERT_EQ(full.subagents->size(), 1u);
    EXPECT_EQ(full.subagents->front().id, idB);
    EXPECT_EQ(full.subagents->front().status, SubagentSummary::Status::done);
    EXPECT_FALSE(full.codexHookThreadID.has_value());

    const auto placeholder = AgentEnrichment::make(AgentKind::codex, SessionState::unknown(), StatusSource::heuristic,
                                                   std::nullopt, std::nullopt, std::nullopt, "/elsewhere");
    EXPECT_EQ(result.at(11), placeholder);

    // A turn that ended on an error, and a tail without turn events.
    append(bound, {event("task_started", "2026-01-02T10:01:00Z", {{"turn_id", "u"}}),
                   event("turn_aborted", "2026-01-02T10:01:02Z",
                         {{"turn_id", "u"}, {"error", {{"message", "quota"}}}})});
    EXPECT_EQ(rig.enrich(processes, {{10, {bound}}}).at(10).state, SessionState::failed());
    const auto quietModified = now() - std::chrono::minutes(3);
    const auto quiet = rig.home.rollout({idC, "/q", testing::isoText(started)},
                                        {assistantMessage("hi", "2026-01-02T10:00:00Z")}, quietModified);
    const auto quietRecord = rig.enrich({{12, "/q", started, std::nullopt}}, {{12, {quiet}}}).at(12);
    EXPECT_EQ(quietRecord.state, SessionState::unknown());
    EXPECT_EQ(quietRecord.statusSource, StatusSource::heuristic);
    EXPECT_EQ(quietRecord.updatedAt, quietModified);

    // No process here listens for a terminal interface: the selection is not verified.
    const CodexTUISelection selection{processes[0], idA, 4242, bound};
    EXPECT_TRUE(rig.enrich(processes, {}, CodexDiscoveryModes::verifyTUI{selection}).empty());
}

TEST(CodexEnrich, ResumedThreadsAreFoundWhateverTheirAge) {
    Rig rig;
    const auto path = rig.home.rollout({idA, "/w", "2026-01-02T10:00:00Z"},
                                       {event("task_complete", "2026-01-02T10:00:00Z")},
                                       now() - std::chrono::days(7), "2025/12/26");
    const auto result = rig.enrich({{5, "/other", now() - std::chrono::minutes(1), idA}}, {});
    EXPECT_EQ(result.at(5).agentSessionID, idA);
    EXPECT_EQ(result.at(5).transcriptPath, path);
}

TEST(CodexEnrich, WriterLocksTurnLaunchMatchesIntoHookThreads) {
    const auto started = now() - std::chrono::minutes(10);
    const auto soon = testing::isoText(started + std::chrono::seconds(5));
    for (const bool ambiguous : {false, true}) {
        Rig rig;
        rig.home.lock(idA);
        const auto path = rig.home.rollout({idA, "/w", soon}, {event("task_complete", soon)}, now());
        if (ambiguous) {
            // Another root thread written in the same folder, by no process here.
            rig.home.lock(idB);
            rig.home.rollout({idB, "/w/", testing::isoText(started - std::chrono::hours(1))}, {}, now());
        }
        const std::vector<CodexProcess> processes{{7, "/w", started, std::nullopt}};

        const auto terminal = rig.enrich(processes, {}, CodexDiscoveryModes::terminal{}).at(7);
        EXPECT_EQ(terminal.state, SessionState::unknown());
        EXPECT_FALSE(terminal.agentSessionID.has_value());
        EXPECT_EQ(terminal.codexHookThreadID, ambiguous ? std::nullopt : std::optional<std::string>(idA))
            << ambiguous;

        // The standard mode does not look at the locks: the start time binds.
        if (!ambiguous) {
            EXPECT_EQ(rig.enrich(processes, {}).at(7).agentSessionID, idA);
        }

        // Identity only: neither the index nor the tail is read.
        rig.files->reset();
        rig.home.index({{idA, "name"}});
        const auto identity = rig.enrich(processes, {{7, {path}}}, CodexDiscoveryModes::verifyTerminalIdentity{});
        const auto expected =
            AgentEnrichment::make(AgentKind::codex, SessionState::unknown(), StatusSource::stateFile, idA,
                                  std::nullopt, std::nullopt, "/w");
        EXPECT_EQ(identity.at(7), expected);
        EXPECT_EQ(rig.files->opens((rig.home.base() / "session_index.jsonl").string()), 0);
    }

    // Without writer locks, the terminal mode binds by start time as well.
    Rig plain;
    plain.home.rollout({idA, "/w", soon}, {event("task_complete", soon)}, now());
    const auto bound = plain.enrich({{7, "/w", started, std::nullopt}}, {}, CodexDiscoveryModes::terminal{}).at(7);
    EXPECT_EQ(bound.agentSessionID, idA);
    EXPECT_EQ(bound.state, SessionState::idle());
}

// A real process that holds its rollout open for writing, through the
// adapters the terminal sources use.
TEST(CodexAdapters, BindAProcessByTheRolloutItHoldsOpen) {
    Rig rig;
    const auto path = rig.home.rollout({idA, "/repo", "2020-01-01T00:00:00Z"},
                                       {userMessage("hello", "2026-01-02T10:00:00Z"),
                                        event("task_started", "2026-01-02T10:00:01Z", {{"turn_id", "t"}})},
                                       now() - std::chrono::days(30));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        (void)::write(ready[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    const auto adapters = codexAdapters(rig.enricher);
    EXPECT_FALSE(adapters.claudeEnrich);
    // Old rollout, other folder, no resume: only the open file can bind it.
    const std::vector<CodexProcess> processes{{child, "/somewhere", now(), std::nullopt}};
    const auto result = rig.io.run([&]() { return adapters.codexEnrich(processes); });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.at(child).agentSessionID, idA);
    EXPECT_EQ(result.at(child).state, SessionState::working());

    auto report = std::make_shared<TranscriptReading::Report>();
    const auto entries = rig.io.run([&]() { return adapters.codexTranscript(path, 5, {std::nullopt, report}); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "hello");
    EXPECT_EQ(report->covered(), true);
    const auto missing = rig.io.run([&]() { return adapters.codexSubagentTranscript(idA, idB, 5); });
    EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace nuvik::host
