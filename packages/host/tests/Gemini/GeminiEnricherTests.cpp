#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Files/ISODate.hpp"
#include "Gemini/GeminiEnricher.hpp"
#include "Transcripts/ActivityLine.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

namespace fs = std::filesystem;
using GeminiTerminalProcess::OpenConversations;

const std::string idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string idB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string upperA = "0F8FAD5B-D9CB-469F-A165-70867728950E";

Date at(std::string_view text) { return *ISODate::parse(text); }

std::string lines(std::initializer_list<Json> records) {
    std::string out;
    for (const auto& record : records) out += record.dump() + "\n";
    return out;
}

void writeFile(const fs::path& path, const std::string& bytes, bool append = false) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
}

void setModified(const fs::path& path, Date when) {
    const auto micros = when.time_since_epoch().count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = micros / 1'000'000;
    times[0].tv_nsec = times[1].tv_nsec = (micros % 1'000'000) * 1000;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A step line that names no state, exactly `total` bytes long with its line feed.
std::string quietLine(std::size_t total) {
    const std::size_t bare = Json{{"content", ""}, {"type", "SYSTEM_MESSAGE"}}.dump().size() + 1;
    return Json{{"content", std::string(total - bare, 's')}, {"type", "SYSTEM_MESSAGE"}}.dump() + "\n";
}

// A home folder with the agent's folder as `agy` keeps it, and an enricher over it.
struct GeminiHome {
    testing::TemporaryDirectory dir;
    fs::path home{dir.path()};
    fs::path base{home / ".gemini/antigravity-cli"};
    fs::path work{home / "work"};
    testing::IoPool pool;
    std::shared_ptr<GeminiEnricher> enricher;

    explicit GeminiHome(std::int64_t statusTailBytes = 524'288) {
        fs::create_directories(work);
        work = fs::canonical(work);
        auto configuration = GeminiEnricher::Configuration::standard(home);
        configuration.statusTailBytes = statusTailBytes;
        enricher = std::make_shared<GeminiEnricher>(pool.executor(), configuration);
    }

    fs::path logs(const std::string& id) const { return base / "brain" / id / ".system_generated/logs"; }
    fs::path transcriptFile(const std::string& id) const { return logs(id) / "transcript.jsonl"; }

    void metadata(const Json& conversations) {
        writeFile(base / "cache/conversation_metadata.json", Json{{"conversations", conversations}}.dump());
    }

    std::map<std::int32_t, AgentEnrichment> enrich(std::vector<GeminiProcess> processes, OpenConversations open,
                                                   bool verifyOnly = false) {
        auto e = enricher;
        return pool.run([e, processes, open, verifyOnly]() { return e->enrich(processes, open, verifyOnly); });
    }
    GeminiEnricher::TailSummary summary(const fs::path& path) {
        auto e = enricher;
        const std::string p = path.string();
        return pool.run([e, p]() { return e->tailSummary(p); });
    }
    std::optional<std::string> path(const std::string& id) {
        auto e = enricher;
        return pool.run([e, id]() { return e->transcriptPath(id); });
    }
    std::vector<TranscriptEntry> page(const fs::path& path, int limit, TranscriptReading reading = {}) {
        auto e = enricher;
        const std::string p = path.string();
        return pool.run([e, p, limit, reading]() { return e->transcript(p, limit, reading); });
    }
    std::size_t cacheSize() {
        auto e = enricher;
        return pool.run([e]() { return e->tailCacheSize(); });
    }
};

GeminiProcess process(std::int32_t pid, const fs::path& cwd, std::optional<std::string> resume = std::nullopt,
                      std::optional<std::string> model = std::nullopt, std::optional<std::string> effort = std::nullopt) {
    return GeminiProcess{pid, cwd.string(), at("2026-01-01T10:00:00Z"), std::move(resume), std::move(model),
                         std::move(effort)};
}

TEST(GeminiEnricher, FullRecordOfABoundProcess) {
    GeminiHome h;
    h.metadata({{upperA,
                 {{"summary",
                   {{"Title", "Fix\nthe    build"},
                    {"Preview", "from the index"},
                    {"WorkspaceURIs", {h.work.string()}},
                    {"UpdatedAt", "2026-06-01T00:00:00Z"}}}}}});
    writeFile(h.transcriptFile(idA),
              lines({{{"type", "USER_INPUT"}, {"content", "please fix"}, {"created_at", "2026-01-01T10:00:10Z"}},
                     {{"type", "PLANNER_RESPONSE"},
                      {"content", "Running the tests\nnow"},
                      {"model", "gemini-3-pro-high"},
                      {"created_at", "2026-01-01T10:00:20Z"},
                      {"tool_calls", {{{"name", "run_command"}, {"args", {{"CommandLine", "make test"}}}}}}},
                     {{"type", "GENERIC"}, {"status", "WAITING"}, {"created_at", "2026-01-01T10:00:30Z"}}}));
    setModified(h.transcriptFile(idA), at("2026-01-01T10:00:40Z"));

    const auto records = h.enrich({process(42, h.work, std::nullopt, "cli-model")}, {{42, {idA}}});
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records.at(42);
    EXPECT_EQ(r.agent, AgentKind::gemini);
    EXPECT_EQ(r.agentSessionID, idA);
    EXPECT_EQ(r.title, "Fix the build");
    EXPECT_EQ(r.state, SessionState::needsYou(NeedsYouReason::permission));
    EXPECT_EQ(r.statusSource, StatusSource::stateFile);
    // The index's time is the latest of the four, newer than the transcript's.
    EXPECT_EQ(r.updatedAt, at("2026-06-01T00:00:00Z"));
    EXPECT_EQ(r.cwd, h.work.string());
    EXPECT_EQ(r.preview, "Running the tests now");
    EXPECT_EQ(r.transcriptPath, h.transcriptFile(idA).string());
    EXPECT_EQ(r.lastActivityAt, at("2026-01-01T10:00:30Z"));
    EXPECT_EQ(r.activityLine, ActivityLine::tool("run_command", "make test"));
    ASSERT_TRUE(r.model);
    EXPECT_EQ(r.model->name, "gemini-3-pro");
    EXPECT_EQ(r.model->effort, "high");
    EXPECT_EQ(r.model->observedAt, at("2026-01-01T10:00:20Z"));
    EXPECT_EQ(r.subagents, std::nullopt);
    EXPECT_EQ(r.codexHookThreadID, std::nullopt);

    // The same conversation asked in identity mode: only who it is.
    const auto verified = h.enrich({process(42, h.work)}, {{42, {idA}}}, true);
    EXPECT_EQ(verified.at(42), AgentEnrichment::make(AgentKind::gemini, SessionState::unknown(),
                                                     StatusSource::stateFile, idA, std::nullopt, std::nullopt,
                                                     h.work.string()));
}

TEST(GeminiEnricher, UnboundAndTranscriptlessRecords) {
    GeminiHome h;
    h.metadata({{idB, {{"summary", {{"Title", "Only indexed"}, {"Preview", "  idx  preview "}}}}}});

    // Two processes in one directory holding the same conversation: neither is bound.
    const auto unbound =
        h.enrich({process(1, h.work, std::nullopt, "gemini-3-pro-high", "low"), process(2, h.work)},
                 {{1, {idA}}, {2, {idA}}});
    ASSERT_EQ(unbound.size(), 2u);
    const auto& one = unbound.at(1);
    EXPECT_EQ(one.agentSessionID, std::nullopt);
    EXPECT_EQ(one.state, SessionState::unknown());
    EXPECT_EQ(one.statusSource, StatusSource::heuristic);
    EXPECT_EQ(one.updatedAt, at("2026-01-01T10:00:00Z"));
    EXPECT_EQ(one.cwd, h.work.string());
    EXPECT_EQ(one.transcriptPath, std::nullopt);
    EXPECT_EQ(one.model, (SessionModel{"gemini-3-pro", "low", std::nullopt, std::nullopt}));
    EXPECT_EQ(unbound.at(2).model, std::nullopt);

    // Bound without a transcript: idle while the process holds it open, else unknown.
    const auto locked = h.enrich({process(3, h.work)}, {{3, {idB}}});
    EXPECT_EQ(locked.at(3).state, SessionState::idle());
    EXPECT_EQ(locked.at(3).statusSource, StatusSource::stateFile);
    EXPECT_EQ(locked.at(3).title, "Only indexed");
    EXPECT_EQ(locked.at(3).preview, "idx preview");
    EXPECT_EQ(locked.at(3).transcriptPath, std::nullopt);
    const auto resumed = h.enrich({process(4, h.work, idB)}, {});
    EXPECT_EQ(resumed.at(4).agentSessionID, idB);
    EXPECT_EQ(resumed.at(4).state, SessionState::unknown());
    EXPECT_EQ(resumed.at(4).statusSource, StatusSource::heuristic);

    // A transcript whose lines name no state still shows its session idle.
    writeFile(h.transcriptFile(idB), lines({{{"type", "SYSTEM_MESSAGE"}, {"created_at", "2026-01-01T10:01:00Z"}}}));
    const auto quiet = h.enrich({process(4, h.work, idB)}, {});
    EXPECT_EQ(quiet.at(4).state, SessionState::idle());
    EXPECT_EQ(quiet.at(4).statusSource, StatusSource::stateFile);

    EXPECT_TRUE(h.enrich({}, {}).empty());
}

TEST(GeminiEnricher, BindsByWorkingDirectoryThroughTheCacheFiles) {
    GeminiHome h;
    h.metadata({{idA,
                 {{"summary", {{"Title", "by folder"}, {"WorkspaceURIs", {"file://" + h.work.string() + "/"}}}},
                  {"last_modified_time", "2026-01-01T09:59:30Z"}}}});
    const auto records = h.enrich({process(5, h.work)}, {});
    EXPECT_EQ(records.at(5).agentSessionID, idA);
    EXPECT_EQ(records.at(5).title, "by folder");

    // The directory's last conversation, whose transcript changed after the start.
    GeminiHome g;
    writeFile(g.base / "cache/last_conversations.json", Json{{g.work.string() + "/", upperA}}.dump());
    writeFile(g.transcriptFile(idA), lines({{{"type", "USER_INPUT"}, {"content", "hello there"}}}));
    setModified(g.transcriptFile(idA), at("2026-01-01T10:05:00Z"));
    const auto recent = g.enrich({process(6, g.work)}, {});
    EXPECT_EQ(recent.at(6).agentSessionID, idA);
    EXPECT_EQ(recent.at(6).title, "hello there");  // the first prompt, without an indexed title
    setModified(g.transcriptFile(idA), at("2026-01-01T09:00:00Z"));
    EXPECT_EQ(g.enrich({process(6, g.work)}, {}).at(6).agentSessionID, std::nullopt);
}

TEST(GeminiEnricher, TranscriptLocation) {
    GeminiHome h;
    writeFile(h.logs(idA) / "transcript_full.jsonl", "{}\n");
    EXPECT_EQ(h.path(upperA), (h.logs(idA) / "transcript_full.jsonl").string());
    writeFile(h.transcriptFile(idA), "{}\n");
    EXPECT_EQ(h.path(idA), h.transcriptFile(idA).string());
    EXPECT_EQ(h.path("not-a-uuid"), std::nullopt);
    EXPECT_EQ(h.path("../" + idA), std::nullopt);
    EXPECT_EQ(h.path(idB), std::nullopt);

    // A link at the transcript's own name is not followed.
    const fs::path outside = h.home / "outside.jsonl";
    writeFile(outside, lines({{{"type", "USER_INPUT"}, {"content", "secret"}}}));
    fs::create_directories(h.logs(idB));
    fs::create_symlink(outside, h.transcriptFile(idB));
    EXPECT_EQ(h.path(idB), std::nullopt);
    EXPECT_TRUE(h.page(h.transcriptFile(idB), 10).empty());
    EXPECT_EQ(h.summary(h.transcriptFile(idB)), GeminiEnricher::TailSummary{});
    // Nor is a file outside the conversations' folders read as a transcript.
    EXPECT_TRUE(h.page(outside, 10).empty());
    EXPECT_TRUE(h.page(h.base / "brain" / idA / ".system_generated/logs/../logs/transcript.jsonl", 10).empty());
}

TEST(GeminiEnricher, TranscriptPagesHonourTheWindow) {
    GeminiHome h;
    std::string bytes;
    for (int i = 0; i < 30; ++i)
        bytes += Json{{"step_index", i}, {"type", "USER_INPUT"}, {"content", "prompt " + std::to_string(i)}}.dump() +
                 "\n";
    writeFile(h.transcriptFile(idA), bytes);
    const auto all = h.page(h.transcriptFile(idA), 5);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().id, "step-25");
    EXPECT_EQ(all.back().id, "step-29");

    TranscriptReading narrow;
    narrow.tailBytes = 120;
    narrow.report = std::make_shared<TranscriptReading::Report>();
    const auto few = h.page(h.transcriptFile(idA), 100, narrow);
    EXPECT_FALSE(few.empty());
    EXPECT_LT(few.size(), 5u);
    EXPECT_EQ(few.back().id, "step-29");
    EXPECT_EQ(narrow.report->covered(), false);

    TranscriptReading wide;
    wide.report = std::make_shared<TranscriptReading::Report>();
    EXPECT_EQ(h.page(h.transcriptFile(idA), 100, wide).size(), 30u);
    EXPECT_EQ(wide.report->covered(), true);
}

TEST(GeminiEnricher, TailSummaryCarriesStateAcrossGrowth) {
    GeminiHome h(2'000);
    const fs::path file = h.transcriptFile(idA);
    writeFile(file, lines({{{"type", "USER_INPUT"}, {"content", "first ask"}, {"created_at", "2026-01-01T10:00:00Z"}},
                           {{"type", "PLANNER_RESPONSE"},
                            {"model", "gemini-2.5-flash"},
                            {"status", "WAITING"},
                            {"content", "which one?"},
                            {"created_at", "2026-01-01T10:00:05Z"}}}));
    auto first = h.summary(file);
    EXPECT_EQ(first.status.state, SessionState::needsYou(NeedsYouReason::input));
    EXPECT_EQ(first.firstPrompt, "first ask");
    EXPECT_EQ(first.lastAssistant, "which one?");
    ASSERT_TRUE(first.model);
    EXPECT_EQ(first.model->name, "gemini-2.5-flash");
    EXPECT_EQ(h.summary(file), first);  // unchanged file: the cached summary

    // Growth within the window that names no state and leaves the planner
    // step just outside the window (its partial line is dropped): state and
    // model carry over.
    const std::string growth = quietLine(400) + quietLine(400) + quietLine(400) + quietLine(400) + quietLine(390);
    ASSERT_EQ(growth.size(), 1'990u);
    writeFile(file, growth, true);
    auto grown = h.summary(file);
    EXPECT_EQ(grown.status.state, SessionState::needsYou(NeedsYouReason::input));
    EXPECT_EQ(grown.model, first.model);
    // Nothing of the prompt is left in the tail: the head gives it.
    EXPECT_EQ(grown.firstPrompt, "first ask");
    EXPECT_EQ(grown.lastAssistant, std::nullopt);

    // Growth past the window: nothing is carried.
    std::string big;
    for (int i = 0; i < 8; ++i) big += quietLine(400);
    writeFile(file, big, true);
    auto far = h.summary(file);
    EXPECT_EQ(far.status.state, SessionState::unknown());
    EXPECT_EQ(far.model, std::nullopt);
}

TEST(GeminiEnricher, FirstPromptPrefersTheTailsEarliest) {
    GeminiHome h;
    const fs::path file = h.transcriptFile(idA);
    writeFile(file, lines({{{"type", "USER_INPUT"}, {"content", "one"}},
                           {{"type", "PLANNER_RESPONSE"}, {"content", "a"}},
                           {{"type", "USER_INPUT"}, {"content", "two"}},
                           {{"type", "PLANNER_RESPONSE"}, {"content", "b"}}}));
    const auto s = h.summary(file);
    EXPECT_EQ(s.firstPrompt, "one");
    EXPECT_EQ(s.lastAssistant, "b");
    EXPECT_EQ(h.summary(h.transcriptFile(idB)), GeminiEnricher::TailSummary{});
}

TEST(GeminiEnricher, IndexSizeLimit) {
    GeminiHome h;
    const Json conversations = {{idA, {{"summary", {{"Title", "indexed"}}}}}};
    const std::string body = Json{{"conversations", conversations}}.dump();
    auto padded = [&](std::size_t size) { return body + std::string(size - body.size(), ' '); };
    const fs::path index = h.base / "cache/conversation_metadata.json";

    writeFile(index, padded(4'194'305));
    EXPECT_EQ(h.enrich({process(1, h.work)}, {{1, {idA}}}).at(1).title, std::nullopt);
    writeFile(index, padded(4'194'304));
    EXPECT_EQ(h.enrich({process(1, h.work)}, {{1, {idA}}}).at(1).title, "indexed");
    // Gone: no metadata, until the file is back.
    fs::remove(index);
    EXPECT_EQ(h.enrich({process(1, h.work)}, {{1, {idA}}}).at(1).title, std::nullopt);
    writeFile(index, body);
    EXPECT_EQ(h.enrich({process(1, h.work)}, {{1, {idA}}}).at(1).title, "indexed");
}

TEST(GeminiEnricher, TailCacheIsEmptiedPastItsBound) {
    GeminiHome h;
    std::vector<fs::path> files;
    for (int i = 0; i < 514; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        files.push_back(h.transcriptFile(id));
        writeFile(files.back(), "{}\n");
    }
    for (int i = 0; i < 513; ++i) h.summary(files[static_cast<std::size_t>(i)]);
    EXPECT_EQ(h.cacheSize(), 513u);
    h.summary(files[513]);
    EXPECT_EQ(h.cacheSize(), 1u);
}

// The adapters as the terminal scan uses them, with a real process standing
// for the agent: it holds its conversation's presence lock open.
TEST(GeminiEnricher, AdaptersBindALiveProcess) {
    GeminiHome h;
    fs::create_directories(h.base / "presence");
    const fs::path lock = h.base / "presence" / (upperA + ".lock");
    std::ofstream(lock) << "";
    writeFile(h.transcriptFile(idA),
              lines({{{"type", "USER_INPUT"}, {"content", "live prompt"}, {"created_at", "2026-01-01T10:00:10Z"}},
                     {{"type", "PLANNER_RESPONSE"}, {"content", "working on it"}, {"status", "RUNNING"}}}));
    const fs::path ready = h.home / "ready";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", "exec 3>>\"$1\"; : > \"$2\"; exec sleep 30", "sh", lock.c_str(), ready.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) ::usleep(10'000);

    const AgentAdapters adapters = geminiAdapters(h.enricher);
    ASSERT_TRUE(adapters.geminiEnrich);
    ASSERT_TRUE(adapters.geminiTranscript);
    const auto processes = std::vector<GeminiProcess>{process(child, h.work)};
    auto bound = h.pool.run([adapters, processes]() { return adapters.geminiEnrich(processes, false); });
    const auto path = h.transcriptFile(idA).string();
    auto entries = h.pool.run([adapters, path]() { return adapters.geminiTranscript(path, 10, {}); });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(bound.openIDsComplete);
    ASSERT_TRUE(bound.enrichments.contains(child));
    const auto& record = bound.enrichments.at(child);
    EXPECT_EQ(record.agentSessionID, idA);
    EXPECT_EQ(record.state, SessionState::working());
    EXPECT_EQ(record.title, "live prompt");
    EXPECT_EQ(record.transcriptPath, path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "live prompt");
    EXPECT_EQ(entries[1].text, "working on it");
}

}  // namespace
}  // namespace nuvik::host
