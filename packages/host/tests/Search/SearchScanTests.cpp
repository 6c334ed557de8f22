#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Search/SearchDatabase.hpp"
#include "Search/SearchFixtures.hpp"
#include "Search/SearchScan.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

struct ScanRig {
    SearchHome home;
    std::optional<SearchDatabase> db;

    ScanRig() {
        fs::create_directories(home.index.parent_path());
        db.emplace(*SearchDatabase::open(home.index));
    }

    SearchScan scan(const std::vector<RepoEntry>& repos = {}) { return *SearchScan::make(home.home, *db, repos); }

    // Runs the whole pass as the index would, without touching the database.
    static std::vector<SearchScan::Step> drain(SearchScan& scan) {
        std::vector<SearchScan::Step> handed;
        for (int guard = 0; guard < 100'000; ++guard) {
            auto step = scan.next();
            if (std::holds_alternative<SearchScan::Enumerating>(step)) continue;
            handed.push_back(step);
            if (const auto* file = std::get_if<SearchScan::File>(&step)) {
                scan.pending.pop_back();
                scan.previous.erase(file->url.string());
            } else if (const auto* obsolete = std::get_if<SearchScan::Obsolete>(&step)) {
                scan.previous.erase(obsolete->path);
            } else {
                break;
            }
        }
        return handed;
    }
    static std::vector<std::string> files(const std::vector<SearchScan::Step>& steps) {
        std::vector<std::string> out;
        for (const auto& step : steps)
            if (const auto* file = std::get_if<SearchScan::File>(&step))
                out.push_back(std::string(file->agent == StartAgent::claude ? "claude " : "codex ") +
                              file->url.filename().string());
        return out;
    }
    void indexed(const fs::path& path, int rowid) {
        ASSERT_TRUE(db->execute("INSERT INTO files(rowid,path,cursor,session) VALUES(?,?,?,?)",
                                {std::to_string(rowid), path.string(), "1:1", "s"}));
    }
};

TEST(SearchScan, ClaudeProjectsComeFirstThenCodexEachNewestFirstAndTiesByPath) {
    ScanRig rig;
    rig.home.writeClaude("-work-a", uuid(1), "/work/a", {"x"}, 1000);
    rig.home.writeClaude("-work-b", uuid(2), "/work/b", {"x"}, 3000);
    rig.home.writeClaude("-work-a", uuid(3), "/work/a", {"x"}, 2000);
    rig.home.writeClaude("-work-c", uuid(4), "/work/a", {"x"}, 2000);
    auto rollout = rig.home.codex(uuid(5));
    writeText(rollout, codexMeta(uuid(5), "/w"));
    setModified(rollout, 9000);
    auto scan = rig.scan();
    auto steps = ScanRig::drain(scan);
    EXPECT_EQ(ScanRig::files(steps),
              (std::vector<std::string>{"claude " + uuid(2) + ".jsonl", "claude " + uuid(3) + ".jsonl",
                                        "claude " + uuid(4) + ".jsonl", "claude " + uuid(1) + ".jsonl",
                                        "codex " + rollout.filename().string()}));
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(std::holds_alternative<SearchScan::Finished>(steps.back()));
}

TEST(SearchScan, OnlyTranscriptsWhereTheAgentKeepsThemAreCandidates) {
    ScanRig rig;
    auto good = rig.home.writeClaude("-work-a", uuid(1), "/work/a", {"x"});
    // One level too deep, not a UUID name, under subagents, hidden, a link.
    writeText(rig.home.home / ".claude/projects/-work-a/deeper" / (uuid(2) + ".jsonl"), "{}");
    writeText(rig.home.home / ".claude/projects/-work-a/notes.jsonl", "{}");
    writeText(rig.home.home / ".claude/projects/-work-a/subagents" / (uuid(3) + ".jsonl"), "{}");
    writeText(rig.home.home / ".claude/projects/.hidden" / (uuid(4) + ".jsonl"), "{}");
    writeText(rig.home.home / ".claude/projects/-work-a" / (uuid(5) + ".txt"), "{}");
    writeText(rig.home.home / "outside" / (uuid(6) + ".jsonl"), "{}");
    fs::create_symlink(rig.home.home / "outside" / (uuid(6) + ".jsonl"),
                       rig.home.home / ".claude/projects/-work-a" / (uuid(6) + ".jsonl"));
    fs::create_directory_symlink(rig.home.home / "outside", rig.home.home / ".claude/projects/linked");
    // Codex: a rollout with an upper-case id and one without the prefix.
    writeText(rig.home.home / ".codex/sessions/2026/rollout-2026-01-05T10-00-00-019B1234-5678-7ABC-8DEF-0123456789AB.jsonl", "{}");
    writeText(rig.home.home / ".codex/sessions/2026" / (uuid(7) + ".jsonl"), "{}");
    auto codex = rig.home.codex("019b1234-5678-7abc-8def-0123456789ab");
    writeText(codex, "{}");
    auto scan = rig.scan();
    EXPECT_EQ(ScanRig::files(ScanRig::drain(scan)),
              (std::vector<std::string>{"claude " + good.filename().string(), "codex " + codex.filename().string()}));
}

TEST(SearchScan, OnlyTheNewestTranscriptsOfARootAreHandedOutAndTheRestBecomeObsolete) {
    ScanRig rig;
    const fs::path project = rig.home.home / ".claude/projects/-work";
    fs::create_directories(project);
    for (int i = 0; i < 1'500; ++i) {
        auto path = project / (uuid(i) + ".jsonl");
        writeText(path, "{}");
        setModified(path, 100'000 + i);
    }
    // The oldest file was indexed in an earlier pass; one indexed file is gone.
    rig.indexed(project / (uuid(0) + ".jsonl"), 1);
    rig.indexed(project / (uuid(1'499) + ".jsonl"), 2);
    rig.indexed(project / "gone.jsonl", 3);
    auto scan = rig.scan();
    auto steps = ScanRig::drain(scan);
    auto files = ScanRig::files(steps);
    ASSERT_EQ(files.size(), 1'024u);
    EXPECT_EQ(files.front(), "claude " + uuid(1'499) + ".jsonl");
    EXPECT_EQ(files.back(), "claude " + uuid(476) + ".jsonl");
    std::set<std::string> obsolete;
    for (const auto& step : steps)
        if (const auto* o = std::get_if<SearchScan::Obsolete>(&step)) {
            obsolete.insert(fs::path(o->path).filename().string());
            EXPECT_EQ(o->cursor.stamp, "1:1");
        }
    EXPECT_EQ(obsolete, (std::set<std::string>{uuid(0) + ".jsonl", "gone.jsonl"}));
}

TEST(SearchScan, APassThatMeetsEveryIndexedFileHasNoObsoleteStep) {
    ScanRig rig;
    auto path = rig.home.writeClaude("-w", uuid(9), "/w", {"x"});
    rig.indexed(path, 1);
    auto scan = rig.scan();
    auto steps = ScanRig::drain(scan);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<SearchScan::File>(steps[0]));
    EXPECT_TRUE(std::holds_alternative<SearchScan::Finished>(steps[1]));
}

TEST(SearchScan, TheSameStepComesAgainUntilTheCallerTakesIt) {
    ScanRig rig;
    auto path = rig.home.writeClaude("-w", uuid(9), "/w", {"x"});
    auto scan = rig.scan();
    SearchScan::Step step;
    do step = scan.next();
    while (std::holds_alternative<SearchScan::Enumerating>(step));
    EXPECT_EQ(step, (SearchScan::Step{SearchScan::File{path, StartAgent::claude}}));
    EXPECT_EQ(scan.next(), step);
}

TEST(SearchScan, FoldersArePlacedInTheMostSpecificWorktree) {
    ScanRig rig;
    RepoEntry root;
    root.id = "/r";
    RepoEntry app;
    app.id = "/r/app";
    app.worktrees = std::vector<WorktreeEntry>{{"/wt/app-feature", "feature", false}};
    // Catalog order puts the shorter one first; the longer must still win.
    auto scan = rig.scan({root, app});
    struct Case {
        std::string folder;
        SearchScan::Place place;
    };
    for (const auto& c : {Case{"/r/app/src", {"/r/app", "/r/app"}}, Case{"/r/application", {"/r", "/r"}},
                          Case{"/r", {"/r", "/r"}}, Case{"/wt/app-feature/x", {"/wt/app-feature", "/r/app"}},
                          Case{"/x/repo/.claude/worktrees/feat", {"/x/repo/.claude/worktrees/feat", "/x/repo"}},
                          Case{"/.claude/worktrees/a", {"/.claude/worktrees/a", "/.claude/worktrees/a"}},
                          Case{"/elsewhere", {"/elsewhere", "/elsewhere"}}, Case{"", {"", ""}}})
        EXPECT_EQ(scan.place(c.folder), c.place) << c.folder;
}

TEST(SearchScan, CodexThreadNamesAreTitlesOfCodexConversationsOnly) {
    ScanRig rig;
    const std::string id = "019b1234-5678-7abc-8def-0123456789ab";
    writeText(rig.home.home / ".codex/session_index.jsonl",
              Json{{"id", id}, {"thread_name", "old name"}}.dump() + "\n" +
                  Json{{"id", id}, {"thread_name", "Fix\n  the   build " + std::string(150, 'y')}}.dump() + "\n");
    auto scan = rig.scan();
    EXPECT_EQ(scan.title(id, StartAgent::codex), "Fix the build " + std::string(105, 'y') + "\xE2\x80\xA6");
    EXPECT_EQ(scan.title(id, StartAgent::claude), "");
    EXPECT_EQ(scan.title("unknown", StartAgent::codex), "");
}

}  // namespace
}  // namespace nuvik::host::testing
