#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Today/TodayArchive.hpp"
#include "nuvik/push/PushReference.hpp"
#include "Today/TodayTranscriptFixtures.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host::testing {
namespace {

namespace fs = std::filesystem;
using namespace today;
using Interval = TodayLedger::Interval;

// A temporary home with the two transcript folders, and files whose
// modification times the test chooses.
struct Home {
    TemporaryDirectory dir;
    fs::path root = dir.path();
    fs::path claude = root / ".claude" / "projects";
    fs::path codex = root / ".codex" / "sessions";
    // The day starts at 00:00 of the fixtures' day.
    double dayStart = ledger("00:00");

    fs::path write(const fs::path& path, const std::string& text, double modified) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        touch(path, modified);
        return path;
    }
    static void touch(const fs::path& path, double modified) {
        const double unix = modified + TodayCalendar::referenceOffset;
        struct ::timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    fs::path rollout(std::string_view id) const {
        return codex / "2026" / "12" / "17" / fmt::format("rollout-2026-12-17T08-00-00-{}.jsonl", id);
    }
};

std::vector<std::string> names(const std::vector<TodayArchive::File>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.url.filename().string());
    return out;
}

TEST(TodayArchive, AHomeWithoutTranscriptFoldersListsNothingCompletely) {
    Home home;
    TodayArchive archive(home.root);
    auto listing = archive.listNow(home.dayStart, {});
    EXPECT_TRUE(listing.files.empty());
    EXPECT_FALSE(listing.incomplete);
}

TEST(TodayArchive, ListsTodaysConversationsNewestFirst) {
    Home home;
    const std::string claudeName = std::string(conversation) + ".jsonl";
    home.write(home.claude / "-Users-a-code-shop" / claudeName, claudeUser("10:00"), ledger("10:05"));
    home.write(home.rollout(otherConversation), codexMeta("/Users/a/api"), ledger("11:00"));
    // Not listed: yesterday's file, a subagent below the project folder, a
    // name that is not a conversation id, a hidden folder, another extension,
    // a symbolic link.
    home.write(home.claude / "-Users-a-code-shop" / "1b6a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d.jsonl", "{}\n",
               home.dayStart - 60);
    home.write(home.claude / "-Users-a-code-shop" / "subagents" / "2b6a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d.jsonl", "{}\n",
               ledger("10:00"));
    home.write(home.claude / "-Users-a-code-shop" / "notes.jsonl", "{}\n", ledger("10:00"));
    home.write(home.claude / ".hidden" / "3b6a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d.jsonl", "{}\n", ledger("10:00"));
    home.write(home.claude / "-Users-a-code-shop" / "4b6a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d.json", "{}\n",
               ledger("10:00"));
    fs::create_symlink(home.claude / "-Users-a-code-shop" / claudeName,
                       home.claude / "-Users-a-code-shop" / "5b6a1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d.jsonl");

    TodayArchive archive(home.root);
    auto listing = archive.listNow(home.dayStart, {});
    EXPECT_FALSE(listing.incomplete);
    ASSERT_EQ(names(listing.files),
              (std::vector<std::string>{home.rollout(otherConversation).filename().string(), claudeName}));
    EXPECT_EQ(listing.files[0].agent, AgentKind::codex);
    EXPECT_EQ(listing.files[0].id, *UUID::parse(otherConversation));
    EXPECT_EQ(listing.files[1].agent, AgentKind::claude);
    EXPECT_EQ(listing.files[1].modified, ledger("10:05"));
}

TEST(TodayArchive, MoreThan256TranscriptsKeepTheNewest) {
    Home home;
    for (int i = 0; i < 300; ++i)
        home.write(home.claude / "p" / fmt::format("00000000-0000-4000-8000-{:012d}.jsonl", i), "{}\n",
                   ledger("09:00") + i);
    TodayArchive archive(home.root);
    auto listing = archive.listNow(home.dayStart, {});
    EXPECT_TRUE(listing.incomplete);
    ASSERT_EQ(listing.files.size(), 256u);
    EXPECT_EQ(listing.files.front().id, *UUID::parse("00000000-0000-4000-8000-000000000299"));
    EXPECT_EQ(listing.files.back().id, *UUID::parse("00000000-0000-4000-8000-000000000044"));
    // The index holds every file found, not only the returned ones.
    auto oldest = archive.readNow(*UUID::parse("00000000-0000-4000-8000-000000000000"), home.dayStart, {});
    EXPECT_EQ(archive.listings(), 1u);
    EXPECT_FALSE(oldest.record);
}

TEST(TodayArchive, ReadsAConversationIntoItsRecord) {
    Home home;
    const auto claudeFile = home.write(
        home.claude / "p" / (std::string(conversation) + ".jsonl"),
        claudeUser("10:00") + claudeAssistant("10:05", true) + claudeUser("11:00") + claudeAssistant("11:20"),
        ledger("11:20"));
    const auto codexFile = home.write(home.rollout(otherConversation),
                                      codexMeta("/Users/a/.supacode/repos/api/main") +
                                          codexEvent("09:00", "task_started") + codexEvent("09:30", "task_complete"),
                                      ledger("09:30"));
    TodayArchive archive(home.root);
    IoPool pool;
    auto claude = pool.run([&]() {
        return archive.read(TodayArchive::File{claudeFile, *UUID::parse(conversation), AgentKind::claude, 0});
    });
    EXPECT_FALSE(claude.incomplete);
    ASSERT_TRUE(claude.record);
    EXPECT_EQ(claude.record->key, PushReference::forSession(conversation));
    EXPECT_EQ(claude.record->agent, "claude");
    EXPECT_EQ(claude.record->repo, std::optional<std::string>("shop"));
    EXPECT_EQ(claude.record->intervals,
              (std::vector<Interval>{{ledger("10:00"), ledger("10:05")}, {ledger("11:00"), ledger("11:20")}}));

    // By conversation id: one listing finds it, the next read uses the index.
    auto codex = pool.run([&]() { return archive.read(*UUID::parse(otherConversation), home.dayStart); });
    ASSERT_TRUE(codex.record);
    EXPECT_EQ(codex.record->agent, "codex");
    EXPECT_EQ(codex.record->repo, std::optional<std::string>("api"));
    EXPECT_EQ(codex.record->intervals, (std::vector<Interval>{{ledger("09:00"), ledger("09:30")}}));
    EXPECT_EQ(archive.listings(), 1u);
    pool.run([&]() { return archive.read(*UUID::parse(otherConversation), home.dayStart); });
    EXPECT_EQ(archive.listings(), 1u);
    // An unknown conversation lists again on every request.
    for (int i = 0; i < 2; ++i) {
        auto unknown = archive.readNow(*UUID::parse("9f000000-0000-4000-8000-000000000001"), home.dayStart, {});
        EXPECT_FALSE(unknown.record);
        EXPECT_FALSE(unknown.incomplete);
    }
    EXPECT_EQ(archive.listings(), 3u);
}

TEST(TodayArchive, FilesItCannotReadWholeAreIncomplete) {
    Home home;
    const UUID id = *UUID::parse(conversation);
    // Over 8 MiB: the first 256 KiB and the last 8 MiB from its first whole line.
    std::string big = claudeUser("08:00") + claudeAssistant("08:10");
    const std::string filler = R"({"type":"progress","note":")" + std::string(1000, 'f') + "\"}\n";
    while (big.size() < 20'000'000) big += filler;
    big += claudeUser("15:00") + claudeAssistant("15:30");
    const auto bigFile = home.write(home.claude / "p" / "big.jsonl", big, ledger("15:30"));
    TodayArchive archive(home.root);
    auto read = archive.readNow(TodayArchive::File{bigFile, id, AgentKind::claude, 0}, {});
    EXPECT_TRUE(read.incomplete);
    ASSERT_TRUE(read.record);
    EXPECT_EQ(read.record->intervals,
              (std::vector<Interval>{{ledger("15:00"), ledger("15:30")}, {ledger("08:00"), ledger("08:10")}}));

    struct Case {
        std::string name;
        std::function<fs::path()> make;
        bool incomplete;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { return home.root / "missing.jsonl"; }, true},
        {"empty", [&] { return home.write(home.root / "empty.jsonl", "", 0); }, false},
        {"a symbolic link",
         [&] {
             fs::create_symlink(bigFile, home.root / "link.jsonl");
             return home.root / "link.jsonl";
         },
         true},
        {"a directory",
         [&] {
             fs::create_directories(home.root / "dir.jsonl");
             return home.root / "dir.jsonl";
         },
         true},
        {"no turns", [&] { return home.write(home.root / "quiet.jsonl", claudeUser("10:00"), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = archive.readNow(TodayArchive::File{c.make(), id, AgentKind::claude, 0}, {});
        EXPECT_FALSE(result.record);
        EXPECT_EQ(result.incomplete, c.incomplete);
    }
}

TEST(TodayArchive, RepositoryNamesOfWorkingFolders) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/Users/a/code/shop/.claude/worktrees/fix-login", "shop"},
        {"/Users/a/.supacode/repos/shop/main", "shop"},
        {"/Users/a/code/shop", "shop"},
        {"/Users/a/code/shop/", "shop"},
        {"/.claude/worktrees/y", "y"},
        {"code/shop", std::nullopt},
        {"/", std::nullopt},
        {"/Users/a/.supacode/repos/", std::nullopt},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(TodayArchive::repoName(path), name) << path;
}

}  // namespace
}  // namespace nuvik::host::testing
