#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Search/AgentSearchIndex.hpp"
#include "Search/SearchFixtures.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;

std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

constexpr auto wholeScan = std::chrono::hours(1);

struct IndexRig {
    SearchHome home;
    std::shared_ptr<AgentSearchIndex> index;

    explicit IndexRig(AgentSearchIndex::Clock::duration budget = wholeScan, bool enabled = true)
        : index(std::make_shared<AgentSearchIndex>(home.index, enabled, home.home, budget)) {}

    AgentSearchIndex::Result<AgentSearchPage> search(const std::string& query,
                                                     AgentSearchScope scope = AgentSearchScopeAll{},
                                                     const std::vector<RepoEntry>& repos = {}) {
        return index->searchNow(query, scope, repos);
    }
    // The titles of the hits, in order.
    std::vector<std::string> titles(const std::string& query, AgentSearchScope scope = AgentSearchScopeAll{},
                                    const std::vector<RepoEntry>& repos = {}) {
        auto page = search(query, scope, repos);
        EXPECT_TRUE(page.has_value());
        std::vector<std::string> out;
        if (page)
            for (const auto& hit : page->results) out.push_back(hit.title);
        return out;
    }
    std::string count(const std::string& table) { return sqlRows(home.index, "SELECT count(*) FROM " + table).at(0); }
};

TEST(AgentSearchIndex, TheStampIsTheSizeAndTheBitsOfTheModificationTime) {
    BoundedFile::Stat stat;
    stat.size = 1'234;
    stat.modified = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(1));
    EXPECT_EQ(AgentSearchIndex::stamp(stat), "1234:4607182418800017408");
}

TEST(AgentSearchIndex, TheFirstSearchCreatesTheIndexAndBuildingGoesOnInTheBackground) {
    IndexRig rig(std::chrono::nanoseconds(0));
    rig.home.writeClaude("-work-app", uuid(1), "/work/app", {"fix the flaky login test", "done"}, 2000);
    rig.home.writeClaude("-work-app", uuid(2), "/work/app", {"tune the login page"}, 1000);
    auto first = rig.search("login");
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->enabled);
    EXPECT_EQ(first->indexLocation, rig.home.index.string());
    EXPECT_EQ(first->stillIndexing, std::optional<bool>(true));
    EXPECT_TRUE(fs::exists(rig.home.index));
    EXPECT_TRUE(rig.index->scanning());

    IoPool pool;
    auto finished = pool.run([index = rig.index]() { return index->finishRefresh(); });
    EXPECT_TRUE(finished.has_value());
    EXPECT_FALSE(rig.index->scanning());
    EXPECT_EQ(rig.count("files"), "2");

    auto later = rig.search("login");
    ASSERT_TRUE(later.has_value());
    ASSERT_EQ(later->results.size(), 2u);
    auto found = std::find_if(later->results.begin(), later->results.end(),
                              [](const AgentSearchHit& hit) { return hit.sessionId == *UUID::parse(uuid(1)); });
    ASSERT_NE(found, later->results.end());
    const auto& hit = *found;
    EXPECT_EQ(hit.title, "fix the flaky login test");
    EXPECT_EQ(hit.agent, StartAgent::claude);
    EXPECT_EQ(hit.folder, "/work/app");
    EXPECT_EQ(hit.worktree, "/work/app");
    EXPECT_EQ(hit.project, "/work/app");
    EXPECT_EQ(hit.messageCount, 2);
    EXPECT_FALSE(hit.sampled);
    EXPECT_EQ(hit.sessionId, *UUID::parse(uuid(1)));
    EXPECT_EQ(hit.lastActivity, *DateCoding::parse("2026-01-05T10:00:00Z"));
    EXPECT_EQ(hit.resumeCommand, (std::vector<std::string>{"claude", "--resume", uuid(1)}));
    EXPECT_NE(hit.snippet.find("login"), std::string::npos);
}

TEST(AgentSearchIndex, QueriesAndScopesOutsideTheLimitsAreRefusedBeforeAnythingIsOpened) {
    struct Case {
        std::string query;
        AgentSearchScope scope;
        std::optional<AgentSearchError::Kind> refusal;
    };
    const std::vector<Case> cases{
        {std::string(257, 'a'), AgentSearchScopeAll{}, AgentSearchError::Kind::notSupported},
        {std::string(256, ' '), AgentSearchScopeAll{}, std::nullopt},
        {std::string("a\0b", 3), AgentSearchScopeAll{}, AgentSearchError::Kind::notSupported},
        {"word", AgentSearchScopeWorktree{"relative/path"}, AgentSearchError::Kind::notSupported},
        {"word", AgentSearchScopeProject{std::string("/").append(1'024, 'p')}, AgentSearchError::Kind::notSupported},
        {"word", AgentSearchScopeProject{std::string("/a\0b", 4)}, AgentSearchError::Kind::notSupported},
        {" \n\t ", AgentSearchScopeProject{"/fine"}, std::nullopt},
    };
    for (const auto& c : cases) {
        IndexRig rig;
        auto page = rig.search(c.query, c.scope);
        if (c.refusal) {
            ASSERT_FALSE(page.has_value()) << c.query.size();
            EXPECT_EQ(page.error().kind, *c.refusal);
        } else {
            ASSERT_TRUE(page.has_value()) << c.query.size();
            EXPECT_TRUE(page->enabled);
            EXPECT_TRUE(page->results.empty());
            EXPECT_EQ(page->stillIndexing, std::nullopt);
        }
        EXPECT_FALSE(fs::exists(rig.home.index.parent_path()));
    }
}

TEST(AgentSearchIndex, TheQueryIsOnePhraseThatNoSearchSyntaxOrSQLCanEscape) {
    IndexRig rig;
    rig.home.writeClaude("-a", uuid(1), "/a", {"title one", "please say hi now"});
    rig.home.writeClaude("-b", uuid(2), "/b", {"title two", "say something, then hi"});
    rig.home.writeClaude("-c", uuid(3), "/c", {"title three", "alpha", "beta"});
    ASSERT_TRUE(rig.search("warm up"));
    struct Case {
        std::string query;
        std::vector<std::string> titles;
    };
    for (const auto& c : std::vector<Case>{
             {"say \"hi\"", {"title one"}},
             {"say hi", {"title one"}},
             {"\"say", {"title one", "title two"}},
             {"say OR beta", {}},
             {"say NOT hi", {}},
             {"body:alpha", {}},
             {"alpha beta", {}},
             {"NEAR(say hi)", {}},
             {"'); DROP TABLE files; --", {}},
             {"\" OR \"", {}},
         })
        EXPECT_EQ(rig.titles(c.query), c.titles) << c.query;
    EXPECT_EQ(rig.count("files"), "3");
    EXPECT_EQ(AgentSearchIndex::matchExpression("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(AgentSearchIndex, AConversationComesOnceAndEqualScoresComeNewestFirst) {
    IndexRig rig;
    // Matches in its title (the first prompt) and in a message.
    rig.home.writeClaude("-a", uuid(1), "/a", {"deploy pipeline", "the deploy pipeline broke"}, 1000,
                         "2026-01-05T08:00:00Z");
    rig.home.writeClaude("-b", uuid(2), "/b", {"same words here"}, 1000, "2026-01-05T09:00:00Z");
    rig.home.writeClaude("-c", uuid(3), "/c", {"same words here"}, 1000, "2026-01-05T11:00:00Z");
    rig.home.writeClaude("-d", uuid(4), "/d", {"same words here"}, 1000, "2026-01-05T10:00:00Z");
    auto page = rig.search("deploy pipeline");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->results.size(), 1u);
    auto same = rig.search("same words");
    ASSERT_TRUE(same.has_value());
    std::vector<std::string> folders;
    for (const auto& hit : same->results) folders.push_back(hit.folder);
    EXPECT_EQ(folders, (std::vector<std::string>{"/c", "/d", "/b"}));
}

TEST(AgentSearchIndex, ScopesFilterByTheStoredWorktreeOrProjectExactly) {
    IndexRig rig;
    rig.home.writeClaude("-r-app", uuid(1), "/r/app/src", {"shared word one"});
    rig.home.writeClaude("-r-application", uuid(2), "/r/application", {"shared word two"});
    rig.home.writeClaude("-wt", uuid(3), "/wt/feature", {"shared word three"});
    RepoEntry app;
    app.id = "/r/app";
    app.worktrees = std::vector<WorktreeEntry>{{"/wt/feature", "feature", false}};
    // Every pass places folders by the catalog it was started with.
    const std::vector<RepoEntry> repos{app};
    ASSERT_TRUE(rig.search("warm", AgentSearchScopeAll{}, repos));
    EXPECT_EQ(rig.titles("shared word", AgentSearchScopeProject{"/r/app"}, repos).size(), 2u);
    EXPECT_EQ(rig.titles("shared word", AgentSearchScopeWorktree{"/wt/feature"}, repos),
              std::vector<std::string>{"shared word three"});
    EXPECT_EQ(rig.titles("shared word", AgentSearchScopeProject{"/r"}, repos), std::vector<std::string>{});
    EXPECT_EQ(rig.titles("shared word", AgentSearchScopeProject{"/r/application"}, repos),
              std::vector<std::string>{"shared word two"});
    // A pass without the catalog places each folder by itself.
    EXPECT_EQ(rig.titles("shared word", AgentSearchScopeProject{"/r/app/src"}), std::vector<std::string>{"shared word one"});
}

TEST(AgentSearchIndex, AChangedTranscriptIsHiddenUntilReindexedYetCanStillBeResumed) {
    IndexRig rig;
    auto path = rig.home.writeClaude("-a", uuid(1), "/a", {"first prompt", "answer"}, 1000);
    ASSERT_EQ(rig.titles("first prompt").size(), 1u);
    // Grown since: the stamp no longer matches; the current scan has finished.
    std::ofstream(path, std::ios::app) << claudeLine("user", "more words", uuid(1), "/a");
    setModified(path, 2000);
    IoPool pool;
    auto resumable = pool.run([index = rig.index] { return index->canResume(*UUID::parse(uuid(1)), StartAgent::claude, "/a"); });
    EXPECT_EQ(resumable, AgentSearchIndex::Result<bool>(true));
    // The next search starts a new pass, which re-indexes it at once.
    EXPECT_EQ(rig.titles("more words").size(), 1u);

    // A pass that cannot reach the file before its query leaves it out.
    IndexRig slow(std::chrono::nanoseconds(0));
    auto slowPath = slow.home.writeClaude("-a", uuid(1), "/a", {"first prompt"}, 1000);
    ASSERT_TRUE(slow.search("x"));
    IoPool slowPool;
    (void)slowPool.run([index = slow.index]() { return index->finishRefresh(); });
    EXPECT_EQ(slow.titles("first prompt").size(), 1u);
    std::ofstream(slowPath, std::ios::app) << claudeLine("user", "appended", uuid(1), "/a");
    setModified(slowPath, 3000);
    // A new pass begins with one step (enumerating): the stored stamp is stale.
    EXPECT_EQ(slow.titles("first prompt").size(), 0u);
}

TEST(AgentSearchIndex, ResumeChecksNeedAResumableTranscriptInTheAskedFolder) {
    IndexRig rig;
    // Never indexed: false, and nothing is created.
    auto never = rig.index->canResumeNow(*UUID::parse(uuid(1)), StartAgent::claude, "/a");
    EXPECT_EQ(never, AgentSearchIndex::Result<bool>(false));
    EXPECT_FALSE(fs::exists(rig.home.index.parent_path()));

    rig.home.writeClaude("-a", uuid(1), "/a", {"hello"});
    // A transcript whose name is not its conversation's id.
    auto renamed = rig.home.claude("-b", uuid(7));
    writeText(renamed, claudeLine("user", "hello", uuid(2), "/b"));
    const std::string codexID = "019b1234-5678-7abc-8def-0123456789ab";
    writeText(rig.home.codex(codexID), codexMeta(codexID, "/c", true) + codexMessage("user", "hello"));
    ASSERT_TRUE(rig.search("hello"));
    struct Case {
        std::string id;
        StartAgent agent;
        std::string folder;
        bool expected;
    };
    for (const auto& c : {Case{uuid(1), StartAgent::claude, "/a", true}, Case{uuid(1), StartAgent::claude, "/other", false},
                          Case{uuid(1), StartAgent::codex, "/a", false}, Case{uuid(2), StartAgent::claude, "/b", false},
                          Case{codexID, StartAgent::codex, "/c", false}})
        EXPECT_EQ(rig.index->canResumeNow(*UUID::parse(c.id), c.agent, c.folder), AgentSearchIndex::Result<bool>(c.expected))
            << c.id << " " << c.folder;

    IoPool pool;
    auto holds = pool.run([index = rig.index] { return index->holdsConversation(*UUID::parse(uuid(1)), StartAgent::claude, "/a"); });
    EXPECT_TRUE(holds);
    // A database that cannot be read is an error, which the start service's check counts as no.
    writeText(rig.home.index, std::string(4'096, 'x'));
    auto broken = rig.index->canResumeNow(*UUID::parse(uuid(1)), StartAgent::claude, "/a");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, AgentSearchError::Kind::unavailable);
    auto holdsBroken = pool.run([index = rig.index] { return index->holdsConversation(*UUID::parse(uuid(1)), StartAgent::claude, "/a"); });
    EXPECT_FALSE(holdsBroken);

    // Disabled: false without looking.
    auto disabled = std::make_shared<AgentSearchIndex>(rig.home.index, false, rig.home.home, wholeScan);
    EXPECT_EQ(disabled->canResumeNow(*UUID::parse(uuid(1)), StartAgent::claude, "/a"), AgentSearchIndex::Result<bool>(false));
}

TEST(AgentSearchIndex, ADisabledIndexAnswersDisabledForEverythingButStillDeletes) {
    IndexRig enabled;
    enabled.home.writeClaude("-a", uuid(1), "/a", {"hello"});
    ASSERT_TRUE(enabled.search("hello"));
    ASSERT_TRUE(fs::exists(enabled.home.index));
    auto disabled = std::make_shared<AgentSearchIndex>(enabled.home.index, false, enabled.home.home, wholeScan);
    auto page = disabled->searchNow(std::string(300, 'x'), AgentSearchScopeWorktree{"relative"}, {});
    ASSERT_TRUE(page.has_value());
    EXPECT_FALSE(page->enabled);
    EXPECT_TRUE(page->results.empty());
    EXPECT_FALSE(disabled->scanning());
    fs::path journal = enabled.home.index;
    journal += "-journal";
    writeText(journal, "");
    auto deleted = disabled->deleteNow();
    ASSERT_TRUE(deleted.has_value());
    EXPECT_FALSE(deleted->enabled);
    EXPECT_EQ(deleted->indexLocation, enabled.home.index.string());
    EXPECT_FALSE(fs::exists(enabled.home.index));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(fs::exists(enabled.home.index.parent_path()));

    // Deleting an index that never existed is no error.
    IndexRig fresh;
    auto nothing = fresh.index->deleteNow();
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->enabled);
    EXPECT_EQ(nothing->stillIndexing, std::nullopt);
}

TEST(AgentSearchIndex, UnchangedTranscriptsAreNotReadAgainUnlessTheirThreadWasRenamed) {
    IndexRig rig;
    const std::string id = "019b1234-5678-7abc-8def-0123456789ab";
    auto rollout = rig.home.codex(id);
    writeText(rollout, codexMeta(id, "/w") + codexMessage("user", "original words"));
    setModified(rollout, 5000);
    EXPECT_EQ(rig.titles("original words"), std::vector<std::string>{"original words"});
    // Same size and time, other text: an unchanged stamp is not read again.
    writeText(rollout, codexMeta(id, "/w") + codexMessage("user", "replaced words"));
    setModified(rollout, 5000);
    EXPECT_EQ(rig.titles("original words").size(), 1u);
    EXPECT_EQ(rig.titles("replaced words").size(), 0u);
    EXPECT_EQ(sqlRows(rig.home.index, "SELECT count(*) FROM contents WHERE contents MATCH '\"original words\"'"),
              std::vector<std::string>{"2"});
    // Naming the thread changes its catalog title: the next pass reads it anew.
    writeText(rig.home.home / ".codex/session_index.jsonl",
              Json{{"id", id}, {"thread_name", "Named thread"}}.dump() + "\n");
    EXPECT_EQ(rig.titles("replaced words"), std::vector<std::string>{"Named thread"});
}

TEST(AgentSearchIndex, ANewWorktreeInTheCatalogMovesAnUnchangedConversation) {
    IndexRig rig;
    rig.home.writeClaude("-wt", uuid(1), "/wt/feature/sub", {"worktree words"});
    ASSERT_TRUE(rig.search("x"));
    EXPECT_EQ(sqlRows(rig.home.index, "SELECT worktree, project FROM files"),
              std::vector<std::string>{"/wt/feature/sub|/wt/feature/sub"});
    RepoEntry repo;
    repo.id = "/r/app";
    repo.worktrees = std::vector<WorktreeEntry>{{"/wt/feature", "feature", false}};
    auto page = rig.search("worktree words", AgentSearchScopeAll{}, {repo});
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->results.size(), 1u);
    EXPECT_EQ(page->results[0].worktree, "/wt/feature");
    EXPECT_EQ(page->results[0].project, "/r/app");
}

TEST(AgentSearchIndex, GoneLinkedAndSubagentTranscriptsLeaveNoSearchableRows) {
    IndexRig rig;
    auto gone = rig.home.writeClaude("-a", uuid(1), "/a", {"gone words"});
    auto linked = rig.home.writeClaude("-b", uuid(2), "/b", {"linked words"});
    const std::string id = "019b1234-5678-7abc-8def-0123456789ab";
    writeText(rig.home.codex(id), codexMeta(id, "/c", true) + codexMessage("user", "subagent words"));
    ASSERT_TRUE(rig.search("x"));
    EXPECT_EQ(rig.count("files"), "3");
    EXPECT_EQ(rig.titles("subagent words").size(), 0u);
    EXPECT_EQ(sqlRows(rig.home.index, "SELECT count(*) FROM contents WHERE rowid BETWEEN "
                                      "(SELECT rowid FROM files WHERE agent='codex')*2097152 AND "
                                      "((SELECT rowid FROM files WHERE agent='codex')+1)*2097152-1"),
              std::vector<std::string>{"0"});

    fs::remove(gone);
    fs::path outside = rig.home.home / "kept.jsonl";
    fs::rename(linked, outside);
    fs::create_symlink(outside, linked);
    EXPECT_EQ(rig.titles("gone words").size(), 0u);
    EXPECT_EQ(rig.titles("linked words").size(), 0u);
    EXPECT_EQ(rig.count("files"), "1");
    EXPECT_EQ(rig.count("contents"), "0");
}

TEST(AgentSearchIndex, ACancelledUpdateLeavesEitherTheOldRowsOrTheNewOnesNeverAMix) {
    IndexRig rig;
    auto path = rig.home.writeClaude("-a", uuid(1), "/a", {"old words"}, 1000);
    ASSERT_EQ(rig.titles("old words").size(), 1u);
    rig.home.writeClaude("-a", uuid(1), "/a", {"new words", "second", "third", "fourth"}, 2000);
    bool replaced = false;
    for (int allowed = 0; allowed < 60 && !replaced; ++allowed) {
        int calls = 0;
        auto page = rig.index->searchNow("words", AgentSearchScopeAll{}, {}, [&] { return ++calls > allowed; });
        const auto rows = rig.count("contents");
        const auto oldHits = sqlRows(rig.home.index, "SELECT count(*) FROM contents WHERE contents MATCH 'old'").at(0);
        if (rows == "2") {
            EXPECT_EQ(oldHits, "2") << allowed;
        } else {
            EXPECT_EQ(rows, "5") << allowed;
            EXPECT_EQ(oldHits, "0") << allowed;
            replaced = true;
        }
        if (!page) {
            EXPECT_EQ(page.error().kind, AgentSearchError::Kind::cancelled);
        }
    }
    EXPECT_TRUE(replaced);
    (void)path;
}

TEST(AgentSearchIndex, DeletingEndsARunningRefresh) {
    IndexRig rig(std::chrono::nanoseconds(0));
    for (int i = 0; i < 40; ++i) rig.home.writeClaude("-a", uuid(i), "/a", {fmt::format("words {}", i)});
    auto first = rig.search("words");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(first->stillIndexing.value_or(false));
    IoPool pool;
    auto refreshing = boost::asio::co_spawn(pool.executor(), rig.index->finishRefresh(), boost::asio::use_future);
    auto deleted = pool.run([index = rig.index]() { return index->deleteIndex(); });
    ASSERT_TRUE(deleted.has_value());
    // The refresh stops at its next step instead of building a new file.
    auto ended = refreshing.get();
    EXPECT_TRUE(ended.has_value());
    EXPECT_FALSE(rig.index->scanning());
    EXPECT_FALSE(fs::exists(rig.home.index));
}

TEST(AgentSearchIndex, AReaderHoldingItsLockBrieflyDoesNotEndTheBuilding) {
    IndexRig rig(std::chrono::nanoseconds(0));
    for (int i = 0; i < 5; ++i) rig.home.writeClaude("-a", uuid(i), "/a", {fmt::format("words {}", i)});
    ASSERT_TRUE(rig.search("words").has_value());

    // Another process reading the index: its shared lock blocks every commit.
    ::sqlite3* reader = nullptr;
    ASSERT_EQ(::sqlite3_open_v2(rig.home.index.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(::sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM files;", nullptr, nullptr, nullptr), SQLITE_OK);
    IoPool pool;
    auto refreshing = boost::asio::co_spawn(pool.executor(), rig.index->finishRefresh(), boost::asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    ::sqlite3_close(reader);

    EXPECT_TRUE(refreshing.get().has_value());
    EXPECT_FALSE(rig.index->scanning());
    EXPECT_EQ(rig.count("files"), "5");
}

TEST(AgentSearchIndex, AFileNumberBeyondTheRowidSchemeFailsItsInsertCleanly) {
    IndexRig rig;
    ASSERT_TRUE(rig.search("warm"));
    sqlExecute(rig.home.index, "INSERT INTO files(rowid, path, cursor) VALUES(4398046511103, '/placeholder', 'x')");
    rig.home.writeClaude("-a", uuid(1), "/a", {"words"});
    auto page = rig.search("words");
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().kind, AgentSearchError::Kind::unavailable);
    EXPECT_EQ(rig.count("contents"), "0");
    EXPECT_EQ(rig.count("files"), "1");
}

TEST(AgentSearchIndex, SnippetsKeepAShortLeadAndLoseTheirMarkers) {
    const std::string marker = "\x01";
    struct Case {
        std::string marked;
        std::string expected;
    };
    const std::string hundred(100, 'a');
    // 64 bytes ending in "é", and 65 bytes whose last 64 begin inside "é".
    const std::string whole = std::string(62, 'b') + "\xC3\xA9";
    const std::string split = "\xC3\xA9" + std::string(63, 'b');
    for (const auto& c : std::vector<Case>{
             {hundred + marker + "match rest", std::string(64, 'a') + "match rest"},
             {"short " + marker + "match " + marker + "again", "short match again"},
             {"x" + whole + marker + "m", whole + "m"},
             {split + marker + "m", "m"},
             {std::string(300, 'n'), std::string(240, 'n')},
             {marker + std::string(300, 'q'), std::string(240, 'q')},
         })
        EXPECT_EQ(AgentSearchIndex::snippet(c.marked), c.expected) << c.marked.size();
}

}  // namespace
}  // namespace nuvik::host::testing
