#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codex/CodexEnricher.hpp"
#include "Codex/CodexFixtures.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

using testing::at;
using Rollout = CodexEnricher::Rollout;
using FileTime = CodexEnricher::FileTime;

const std::string idA = "aaaaaaaa-0000-4000-8000-000000000001";
const std::string idB = "bbbbbbbb-0000-4000-8000-000000000002";
const std::string idC = "cccccccc-0000-4000-8000-000000000003";

FileTime fileTime(const std::string& iso) { return std::chrono::time_point_cast<FileTime::duration>(at(iso)); }

Rollout rollout(const std::string& id, const std::string& cwd, std::optional<std::string> startedAt,
                const std::string& modified, const std::string& base = "/b") {
    CodexParsers::SessionMeta meta{id, cwd, startedAt ? std::optional<Date>(at(*startedAt)) : std::nullopt, {}, {}, {}};
    return Rollout{base + "/sessions/2026/01/02/rollout-2026-01-02T10-00-00-" + id + ".jsonl", meta,
                   fileTime(modified)};
}

CodexProcess process(std::int32_t pid, const std::string& cwd, const std::string& startedAt,
                     std::optional<std::string> resumed = std::nullopt) {
    return CodexProcess{pid, cwd, at(startedAt), std::move(resumed)};
}

std::map<std::int32_t, std::string> boundIDs(const std::map<std::int32_t, Rollout>& matches) {
    std::map<std::int32_t, std::string> ids;
    for (const auto& [pid, r] : matches) ids[pid] = r.meta.id;
    return ids;
}

TEST(CodexMatchRollouts, ClaimsBindOnlyWhenUnique) {
    const std::vector<Rollout> rollouts{rollout(idA, "/w", "2026-01-02T10:00:00Z", "2026-01-02T10:05:00Z"),
                                        rollout(idB, "/w", "2026-01-02T10:00:00Z", "2026-01-02T10:05:00Z")};
    // Claimed by an open rollout: bound although another directory.
    {
        const std::vector<CodexProcess> processes{process(1, "/elsewhere", "2026-01-02T09:00:00Z")};
        const auto matches =
            CodexEnricher::matchRollouts(processes, rollouts, {{1, {rollouts[0].path}}});
        EXPECT_EQ(boundIDs(matches), (std::map<std::int32_t, std::string>{{1, idA}}));
    }
    // Two processes naming the same thread: neither.
    {
        const std::vector<CodexProcess> processes{process(1, "/w", "2026-01-02T09:00:00Z"),
                                                  process(2, "/w", "2026-01-02T09:00:00Z")};
        const auto matches = CodexEnricher::matchRollouts(processes, rollouts,
                                                          {{1, {rollouts[0].path}}, {2, {rollouts[0].path}}});
        EXPECT_TRUE(matches.empty());
    }
    // Resumed thread without known writers binds; with writers that lack it, not.
    {
        const std::vector<CodexProcess> processes{process(1, "/w", "2026-01-02T09:00:00Z", idB)};
        EXPECT_EQ(boundIDs(CodexEnricher::matchRollouts(processes, rollouts, {})),
                  (std::map<std::int32_t, std::string>{{1, idB}}));
    }
    // Known writers holding no rollout: claims nothing, never launch-matched.
    {
        const std::vector<CodexProcess> processes{process(1, "/w", "2026-01-02T10:04:59Z")};
        EXPECT_TRUE(CodexEnricher::matchRollouts(processes, rollouts, {{1, {}}}).empty());
    }
    // Two rollouts carrying one id: a claim cannot tell them apart.
    {
        auto twins = rollouts;
        twins.push_back(rollout(idA, "/other", "2026-01-02T10:00:00Z", "2026-01-02T10:05:00Z", "/c"));
        const std::vector<CodexProcess> processes{process(1, "/w", "2026-01-02T09:00:00Z", idA)};
        EXPECT_TRUE(CodexEnricher::matchRollouts(processes, twins, {}).empty());
    }
}

TEST(CodexMatchRollouts, LaunchTimesInOneDirectory) {
    // Alone with one recent rollout: bound however late the rollout began.
    {
        const std::vector<Rollout> rollouts{rollout(idA, "/w/", "2026-01-02T14:00:00Z", "2026-01-02T14:00:05Z")};
        const std::vector<CodexProcess> processes{process(1, "/w", "2026-01-02T10:00:00Z")};
        EXPECT_EQ(boundIDs(CodexEnricher::matchRollouts(processes, rollouts, {})),
                  (std::map<std::int32_t, std::string>{{1, idA}}));
        // Modified more than 60 s before the process started: not recent.
        const std::vector<CodexProcess> later{process(1, "/w", "2026-01-02T14:01:06Z")};
        EXPECT_TRUE(CodexEnricher::matchRollouts(later, rollouts, {}).empty());
    }
    // Two processes minutes apart, each followed by its own rollout.
    const std::vector<CodexProcess> two{process(1, "/w", "2026-01-02T10:00:00Z"),
                                        process(2, "/w", "2026-01-02T10:05:00Z")};
    {
        const std::vector<Rollout> rollouts{rollout(idA, "/w", "2026-01-02T10:00:20Z", "2026-01-02T10:30:00Z"),
                                            rollout(idB, "/w", "2026-01-02T10:05:30Z", "2026-01-02T10:30:00Z")};
        EXPECT_EQ(boundIDs(CodexEnricher::matchRollouts(two, rollouts, {})),
                  (std::map<std::int32_t, std::string>{{1, idA}, {2, idB}}));
    }
    // Both rollouts in both windows: neither process.
    {
        const std::vector<CodexProcess> close{process(1, "/w", "2026-01-02T10:00:00Z"),
                                              process(2, "/w", "2026-01-02T10:00:10Z")};
        const std::vector<Rollout> rollouts{rollout(idA, "/w", "2026-01-02T10:00:20Z", "2026-01-02T10:30:00Z"),
                                            rollout(idB, "/w", "2026-01-02T10:00:30Z", "2026-01-02T10:30:00Z")};
        EXPECT_TRUE(CodexEnricher::matchRollouts(close, rollouts, {}).empty());
    }
    // The window's ends: -1 s and +60 s inside, -1.5 s and +61 s outside.
    struct Edge {
        const char* start;
        bool bound;
    };
    for (const auto& edge : std::vector<Edge>{{"2026-01-02T10:04:59Z", true},
                                              {"2026-01-02T10:04:58.500Z", false},
                                              {"2026-01-02T10:06:00Z", true},
                                              {"2026-01-02T10:06:01Z", false}}) {
        const std::vector<Rollout> rollouts{rollout(idB, "/w", std::string(edge.start), "2026-01-02T10:30:00Z")};
        const auto matches = CodexEnricher::matchRollouts(two, rollouts, {});
        EXPECT_EQ(matches.contains(2), edge.bound) << edge.start;
        EXPECT_FALSE(matches.contains(1)) << edge.start;
    }
    // No start time in the meta: never launch-matched among several.
    {
        const std::vector<Rollout> rollouts{rollout(idA, "/w", std::nullopt, "2026-01-02T10:30:00Z")};
        EXPECT_TRUE(CodexEnricher::matchRollouts(two, rollouts, {}).empty());
    }
    // A rollout claimed by another process is not offered by launch time.
    {
        const std::vector<Rollout> rollouts{rollout(idA, "/w", "2026-01-02T10:00:20Z", "2026-01-02T10:30:00Z")};
        const std::vector<CodexProcess> processes{process(1, "/w", "2026-01-02T10:00:00Z"),
                                                  process(2, "/w", "2026-01-02T09:00:00Z", idA)};
        EXPECT_EQ(boundIDs(CodexEnricher::matchRollouts(processes, rollouts, {})),
                  (std::map<std::int32_t, std::string>{{2, idA}}));
    }
}

TEST(CodexMatchRollouts, DirectoryKeys) {
    EXPECT_EQ(CodexEnricher::directoryKey("/w/"), "/w");
    EXPECT_EQ(CodexEnricher::directoryKey("/w"), "/w");
    EXPECT_EQ(CodexEnricher::directoryKey("/"), "/");
    EXPECT_EQ(CodexEnricher::directoryKey("/w//"), "/w/");
}

struct LockRig {
    testing::IoPool io;
    testing::CodexHome home;
    std::shared_ptr<CodexEnricher> enricher = std::make_shared<CodexEnricher>(
        io.executor(), CodexEnricher::Configuration::forHome(home.home()));

    Rollout at(const std::string& id, const std::string& cwd, std::optional<std::string> startedAt) const {
        return rollout(id, cwd, std::move(startedAt), "2026-01-02T10:30:00Z", home.base().string());
    }
};

TEST(CodexLaunchPermission, WriterLocksDecide) {
    LockRig rig;
    const auto p = process(1, "/w", "2026-01-02T10:00:00Z");
    const auto r = rig.at(idA, "/w", "2026-01-02T10:20:00Z");
    EXPECT_TRUE(rig.enricher->permitsLaunchMatch(r, p));  // no lock directory: always

    rig.home.lockDirectory();
    EXPECT_FALSE(rig.enricher->permitsLaunchMatch(r, p));  // no lock for the thread
    rig.home.lock(idA);
    EXPECT_FALSE(rig.enricher->permitsLaunchMatch(r, p));  // locked, started 20 minutes later
    EXPECT_TRUE(rig.enricher->permitsLaunchMatch(r, process(1, "/w", "2026-01-02T09:00:00Z", idA)));
    EXPECT_TRUE(rig.enricher->permitsLaunchMatch(rig.at(idA, "/w", "2026-01-02T10:00:30Z"), p));
    EXPECT_FALSE(rig.enricher->permitsLaunchMatch(rig.at(idA, "/w", std::nullopt), p));

    // The file's name must carry the meta's thread.
    auto renamed = rig.at(idA, "/w", "2026-01-02T10:00:30Z");
    renamed.meta.id = idB;
    rig.home.lock(idB);
    EXPECT_FALSE(rig.enricher->permitsLaunchMatch(renamed, p));
}

TEST(CodexLaunchPermission, AmbiguousDirectories) {
    LockRig rig;
    rig.home.lock(idB);
    const std::vector<Rollout> rollouts{rig.at(idA, "/w", "2026-01-02T10:00:10Z"),
                                        rig.at(idB, "/w/", "2026-01-02T10:00:40Z"),
                                        rig.at(idC, "/v", "2026-01-02T10:00:40Z")};
    EXPECT_TRUE(rig.enricher->ambiguousHookDirectories(rollouts, {}).empty());
    const std::map<std::int32_t, Rollout> matches{{1, rollouts[0]}};
    EXPECT_EQ(rig.enricher->ambiguousHookDirectories(rollouts, matches), (std::set<std::string>{"/w"}));
    // Without a lock the other thread is not being written.
    std::filesystem::remove(rig.home.base() / "thread-writer-locks" / (idB + ".lock"));
    EXPECT_TRUE(rig.enricher->ambiguousHookDirectories(rollouts, matches).empty());
}

TEST(CodexSessionWriters, KeepsRolloutsBelowSessionsUnderTheLiteralPath) {
    testing::IoPool io;
    testing::TemporaryDirectory folder;
    const auto real = std::filesystem::path(folder.path()) / "real-sessions";
    std::filesystem::create_directories(real);
    const auto base = std::filesystem::path(folder.path()) / ".codex";
    std::filesystem::create_directories(base);
    std::filesystem::create_directory_symlink(real, base / "sessions");
    CodexEnricher::Configuration configuration;
    configuration.baseDirectory = base;
    const auto enricher = std::make_shared<CodexEnricher>(io.executor(), configuration);

    const std::string name = "2026/01/02/rollout-2026-01-02T10-00-00-" + idA + ".jsonl";
    const auto literal = (base / "sessions").string() + "/" + name;
    const auto resolved = std::filesystem::canonical(real).string() + "/" + name;
    const auto writers = enricher->sessionWriterPaths({
        {1, {resolved, "/tmp/rollout-x-" + idB + ".jsonl"}},
        {2, {literal, (base / "sessions").string() + "/notes.txt"}},
        {3, {"/elsewhere/rollout-" + idC + ".jsonl"}},
    });
    EXPECT_EQ(writers, (CodexEnricher::WritablePaths{{1, {literal}}, {2, {literal}}}));
}

}  // namespace
}  // namespace nuvik::host
