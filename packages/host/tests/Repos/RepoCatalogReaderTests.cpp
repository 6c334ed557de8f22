// The catalog computed from where agents worked: Claude Code projects, Codex
// rollouts and SupaCode's list, reduced to repository roots and plain folders
// with real git repositories and worktrees.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "Changes/GitFixture.hpp"
#include "Repos/RepoCatalogReader.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Date now = Date{} + std::chrono::seconds(1'800'000'000);
Date ago(std::chrono::seconds age) { return now - age; }

void setModified(const fs::path& path, Date time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Records every run and passes it on; runs whose arguments contain `failing` exit 1.
struct RecordingRunner final : CommandRunner {
    std::shared_ptr<CommandRunner> real = std::make_shared<ProcessCommandRunner>();
    std::mutex mutex;
    std::vector<CommandRequest> requests;
    std::string failing;
    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        bool fail = false;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            for (const auto& argument : request.arguments) fail = fail || (!failing.empty() && argument == failing);
        }
        if (fail) {
            CommandResult result;
            result.status = 1;
            co_return result;
        }
        auto running = real->run(std::move(request));
        co_return co_await std::move(running);
    }
    std::size_t count(const std::string& executable) {
        std::lock_guard lock(mutex);
        return std::count_if(requests.begin(), requests.end(),
                             [&](const CommandRequest& r) { return r.executable == executable; });
    }
};

struct ReaderRig {
    testing::GitFixture git;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    RepoCatalogReaderConfiguration configuration;
    std::shared_ptr<RepoCatalogReader> reader;
    int transcripts = 0;

    ReaderRig() {
        configuration.claudeDirectory = path("claude");
        configuration.codexDirectory = path("codex");
        configuration.home = git.home().string();
        // The fixture lives in the system's temporary folder.
        configuration.temporaryPrefixes = {"/nonexistent-temporary/"};
    }
    std::string path(const std::string& relative) const { return (git.root() / relative).string(); }
    RepoCatalogReader& make() {
        if (!reader)
            reader = std::make_shared<RepoCatalogReader>(git.pool.executor(), configuration, runner, asio::any_io_executor{},
                                                         git.hostEnvironment());
        return *reader;
    }
    RepoCatalogReading read(Date at = now) {
        auto& r = make();
        return git.pool.run([&r, at]() { return r.read(at); });
    }
    std::vector<RepoCatalogReader::Sighting> claude(Date since) {
        auto& r = make();
        return git.pool.run([&r, since]() { return r.claudePlaces(since); });
    }
    std::vector<std::string> supacode() {
        auto& r = make();
        return git.pool.run([&r]() { return r.supacodePlaces(); });
    }

    // A transcript in a Claude Code project folder, with its first line's cwd.
    fs::path transcript(const std::string& project, const std::string& cwd, Date modified, std::string name = {}) {
        if (name.empty()) name = "t" + std::to_string(++transcripts) + ".jsonl";
        const fs::path file = fs::path(configuration.claudeDirectory) / "projects" / project / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << "{\"type\":\"summary\"}\n"
                                            << (cwd.empty() ? "{}" : "{\"cwd\":\"" + cwd + "\"}") << "\n";
        setModified(file, modified);
        return file;
    }
    void rollout(const std::string& cwd, Date modified, int n) {
        const std::string id = "aaaaaaaa-0000-4000-8000-00000000000" + std::to_string(n);
        const fs::path file = fs::path(configuration.codexDirectory) / "sessions/2026/01/05" /
                              ("rollout-2026-01-05T09-30-00-" + id + ".jsonl");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << R"({"type":"session_meta","payload":{"id":")" << id << R"(","cwd":")"
                                             << cwd << "\"}}\n";
        setModified(file, modified);
    }
    void supacodeListing(const std::string& output, int status = 0) {
        const auto script = git.root() / "bin" / "supacode";
        fs::create_directories(script.parent_path());
        std::ofstream(git.root() / "bin" / "listing.txt", std::ios::trunc) << output;
        testing::writeScript(script, "[ \"$*\" = \"repo list --timeout 3\" ] || exit 9\ncat \"" +
                                         (git.root() / "bin" / "listing.txt").string() + "\"\nexit " +
                                         std::to_string(status) + "\n");
        configuration.supacodePath = script.string();
    }
};

const RepoEntry* entry(const RepoCatalogReading& reading, const std::string& id) {
    for (const auto& e : reading.catalog.repos)
        if (e.id == id) return &e;
    return nullptr;
}
std::vector<std::string> ids(const RepoCatalogReading& reading) {
    std::vector<std::string> out;
    for (const auto& e : reading.catalog.repos) out.push_back(e.id);
    return out;
}

TEST(RepoCatalogReader, PlacesInsideOneRepositoryMakeOneEntryWithItsWorktreesAndLogo) {
    ReaderRig rig;
    rig.git.makeRepo("app");
    rig.git.git("app", {"worktree", "add", "-q", "-b", "feat", rig.path("app-feat")});
    fs::create_directories(rig.path("app/src/deep"));
    fs::create_directories(rig.path("app/.claude/worktrees/one"));
    rig.git.write("app/apple-touch-icon.png", std::string("\x89PNG\r\n\x1A\n", 8) + "icon");
    rig.transcript("p1", rig.path("app/src/deep"), ago(3h));
    rig.rollout(rig.path("app-feat"), ago(1h), 1);
    rig.transcript("p2", rig.path("app/.claude/worktrees/one"), ago(2h));

    auto reading = rig.read();
    EXPECT_EQ(reading.catalog.asOf, now);
    ASSERT_EQ(ids(reading), std::vector<std::string>{rig.path("app")});
    const auto& app = reading.catalog.repos[0];
    EXPECT_EQ(app.name, "app");
    EXPECT_EQ(app.kind, RepoEntry::Kind::git);
    EXPECT_EQ(app.lastSeenAt, ago(1h)) << "the latest of the sightings";
    ASSERT_TRUE(app.worktrees);
    EXPECT_EQ(*app.worktrees, (std::vector<WorktreeEntry>{{rig.path("app"), "main", true},
                                                           {rig.path("app-feat"), "feat", false}}));
    ASSERT_TRUE(app.logo);
    EXPECT_EQ(app.logo->contentType, "image/png");
    EXPECT_EQ(reading.logoPaths, (std::map<std::string, std::string>{{rig.path("app"), "apple-touch-icon.png"}}));

    // git ran with the reduced environment only.
    for (const auto& request : rig.runner->requests) {
        EXPECT_FALSE(request.inheritsEnvironment);
        EXPECT_FALSE(request.environment.contains("GIT_INDEX_FILE"));
    }
}

TEST(RepoCatalogReader, FolderRulesAgeHiddennessExclusionsAndSupacode) {
    ReaderRig rig;
    for (const char* folder : {"recent", "old", "listed-old", "listed-only", ".hidden/inner", "gone-later"})
        fs::create_directories(rig.path(folder));
    rig.git.makeRepo(".secret/repo");
    fs::create_directories(rig.git.home() / "work");
    rig.transcript("a", rig.path("recent"), ago(6 * 24h));
    rig.transcript("b", rig.path("old"), ago(8 * 24h));
    rig.transcript("c", rig.path("listed-old"), ago(8 * 24h));
    rig.transcript("d", rig.path(".hidden/inner"), ago(1h));
    rig.transcript("e", rig.path(".secret/repo"), ago(2h));
    rig.transcript("f", rig.git.home().string(), ago(1h));
    rig.transcript("g", "/", ago(1h));
    rig.transcript("h", rig.path("never-existed"), ago(1h));
    rig.transcript("i", rig.path("too-old-for-anything"), ago(31 * 24h));
    rig.supacodeListing(rig.path("listed-old") + "\n" + rig.path("listed-only") + "/\nrelative\n");

    auto reading = rig.read();
    EXPECT_EQ(ids(reading), (std::vector<std::string>{rig.path(".secret/repo"), rig.path("recent"),
                                                      rig.path("listed-old"), rig.path("listed-only")}));
    EXPECT_EQ(entry(reading, rig.path("recent"))->kind, RepoEntry::Kind::folder);
    EXPECT_FALSE(entry(reading, rig.path("recent"))->worktrees);
    EXPECT_EQ(entry(reading, rig.path("listed-old"))->lastSeenAt, ago(8 * 24h));
    EXPECT_FALSE(entry(reading, rig.path("listed-only"))->lastSeenAt);
    EXPECT_EQ(entry(reading, rig.path(".secret/repo"))->kind, RepoEntry::Kind::git) << "a hidden root still counts";

    // Excluded prefixes hold for repository roots too.
    rig.reader.reset();
    rig.configuration.temporaryPrefixes = {rig.git.root().string() + "/"};
    EXPECT_TRUE(rig.read().catalog.repos.empty());
}

TEST(RepoCatalogReader, OrdersByRecencyThenIdAndKeepsTwoHundred) {
    ReaderRig rig;
    std::string listing;
    for (int n = 0; n < 250; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", n);
        fs::create_directories(rig.path(name));
        if (n < 150) {
            // Pairs share a time, so their ids decide.
            rig.transcript(std::string("p") + name, rig.path(name), ago(std::chrono::seconds(1000 + n / 2)));
        }
        listing += rig.path(name) + "\n";
    }
    rig.supacodeListing(listing);
    auto reading = rig.read();
    ASSERT_EQ(reading.catalog.repos.size(), 200u);
    EXPECT_EQ(reading.catalog.repos[0].id, rig.path("f000"));
    EXPECT_EQ(reading.catalog.repos[1].id, rig.path("f001"));
    EXPECT_EQ(reading.catalog.repos[2].id, rig.path("f002"));
    EXPECT_EQ(reading.catalog.repos[149].id, rig.path("f149"));
    // Without a time they follow, by id, and the last fifty are dropped.
    EXPECT_FALSE(reading.catalog.repos[150].lastSeenAt);
    EXPECT_EQ(reading.catalog.repos[150].id, rig.path("f150"));
    EXPECT_EQ(reading.catalog.repos[199].id, rig.path("f199"));
    EXPECT_LT(*reading.catalog.repos[0].lastSeenAt, now);
    EXPECT_GT(*reading.catalog.repos[0].lastSeenAt, *reading.catalog.repos[2].lastSeenAt);
}

TEST(RepoCatalogReader, AFailedWorktreeListingLeavesWorktreesAbsent) {
    ReaderRig rig;
    rig.git.makeRepo("broken");
    rig.git.makeRepo("fine");
    rig.transcript("a", rig.path("broken"), ago(1h));
    rig.transcript("b", rig.path("fine"), ago(2h));
    rig.runner->failing = "worktree";
    auto reading = rig.read();
    ASSERT_EQ(reading.catalog.repos.size(), 2u);
    for (const auto& repo : reading.catalog.repos) {
        EXPECT_EQ(repo.kind, RepoEntry::Kind::git);
        EXPECT_FALSE(repo.worktrees);
        EXPECT_FALSE(repo.logo);
    }
    EXPECT_TRUE(reading.logoPaths.empty());
}

TEST(RepoCatalogReader, AFolderFoundNotToBeARepositoryStaysAFolderForAnHour) {
    ReaderRig rig;
    fs::create_directories(rig.path("later-repo"));
    rig.supacodeListing(rig.path("later-repo") + "\n");
    EXPECT_EQ(rig.read(now).catalog.repos.at(0).kind, RepoEntry::Kind::folder);
    rig.git.git("later-repo", {"init", "-q"});
    const auto gitRuns = rig.runner->count("/usr/bin/git");
    EXPECT_EQ(rig.read(now + 3600s).catalog.repos.at(0).kind, RepoEntry::Kind::folder);
    EXPECT_EQ(rig.runner->count("/usr/bin/git"), gitRuns) << "a known non-repository costs no git run";
    auto reading = rig.read(now + 3601s);
    EXPECT_EQ(reading.catalog.repos.at(0).kind, RepoEntry::Kind::git);
    EXPECT_EQ(reading.catalog.asOf, now + 3601s);
}

TEST(RepoCatalogReader, WithNoSourcesTheCatalogIsEmpty) {
    ReaderRig rig;
    auto reading = rig.read();
    EXPECT_EQ(reading, (RepoCatalogReading{RepoCatalog{{}, now}, {}}));
    EXPECT_EQ(rig.runner->requests.size(), 0u) << "no SupaCode configured, nothing to ask git";
}

TEST(RepoCatalogReader, ClaudeProjectsGiveTheNewestTranscriptsWorkingDirectory) {
    ReaderRig rig;
    // The newest transcript decides the time, and supplies the head.
    rig.transcript("proj", "/work/older", ago(5h));
    rig.transcript("proj", "/work/newest", ago(1h));
    // Two folders with the same directory give two sightings.
    rig.transcript("twin", "/work/newest", ago(2h));
    // Older than the earliest time: nothing, even once the directory is known.
    rig.transcript("stale", "/work/stale", ago(2h));
    // A linked transcript is followed for its time and head.
    const auto target = rig.path("elsewhere.jsonl");
    std::ofstream(target) << "{\"cwd\":\"/work/linked\"}\n";
    setModified(target, ago(30min));
    fs::create_directories(fs::path(rig.configuration.claudeDirectory) / "projects/linked");
    fs::create_symlink(target, fs::path(rig.configuration.claudeDirectory) / "projects/linked/l.jsonl");
    // Hidden folders, files that are not transcripts and a head without a cwd.
    rig.transcript(".hidden", "/work/hidden", ago(1h));
    std::ofstream(fs::path(rig.configuration.claudeDirectory) / "projects/proj/notes.txt") << "{\"cwd\":\"/x\"}\n";
    const auto blank = rig.transcript("blank", "", ago(1h));

    auto sorted = [](std::vector<RepoCatalogReader::Sighting> s) {
        std::sort(s.begin(), s.end(), [](const auto& a, const auto& b) {
            return std::tie(a.time, a.path) < std::tie(b.time, b.path);
        });
        return s;
    };
    auto first = sorted(rig.claude(ago(24h)));
    EXPECT_EQ(first, (std::vector<RepoCatalogReader::Sighting>{{"/work/newest", ago(2h)},
                                                               {"/work/stale", ago(2h)},
                                                               {"/work/newest", ago(1h)},
                                                               {"/work/linked", ago(30min)}}));

    // The stale folder is left out even with its directory cached; the blank
    // one is read again and now has a directory.
    std::ofstream(blank, std::ios::trunc) << "{\"cwd\":\"/work/blank\"}\n";
    setModified(blank, ago(1h));
    auto second = rig.claude(ago(90min));
    std::vector<std::string> paths;
    for (const auto& s : second) paths.push_back(s.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/work/blank", "/work/linked", "/work/newest"}));
}

TEST(RepoCatalogReader, ClaudeScanConsidersTheFirstTwoThousandProjectFolders) {
    ReaderRig rig;
    for (int n = 0; n < 2500; ++n) rig.transcript("p" + std::to_string(n), "/work/p" + std::to_string(n), ago(1h), "t.jsonl");
    EXPECT_EQ(rig.claude(ago(24h)).size(), 2000u);
}

TEST(RepoCatalogReader, SupacodeListIsAskedOnlyWhenConfiguredAndMustExitCleanly) {
    ReaderRig rig;
    EXPECT_TRUE(rig.supacode().empty());
    EXPECT_EQ(rig.runner->requests.size(), 0u) << "no SupaCode path, no process";

    rig.supacodeListing("/a/one\n/a/two\n", 1);
    rig.reader.reset();
    EXPECT_TRUE(rig.supacode().empty());

    rig.supacodeListing("/a/one\n/a/two\n", 0);
    rig.reader.reset();
    EXPECT_EQ(rig.supacode(), (std::vector<std::string>{"/a/one", "/a/two"}));
    const auto& request = rig.runner->requests.back();
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"repo", "list", "--timeout", "3"}));
    EXPECT_TRUE(request.inheritsEnvironment);
    EXPECT_EQ(request.timeout, std::chrono::nanoseconds(5s));
}

TEST(RepoCatalogReader, FindsSupacodeOnThePath) {
    testing::TemporaryDirectory dir;
    const auto bin = fs::path(dir.path()) / "bin";
    fs::create_directories(bin);
    EXPECT_EQ(RepoCatalogReaderConfiguration::findSupacode({{"PATH", bin.string()}}), std::nullopt);
    testing::writeScript(bin / "supacode", "exit 0\n");
    EXPECT_EQ(RepoCatalogReaderConfiguration::findSupacode({{"PATH", "relative:" + bin.string()}}),
              (bin / "supacode").string());
    auto defaults = RepoCatalogReaderConfiguration::makeDefault({{"HOME", "/home/someone"}, {"PATH", bin.string()}});
    EXPECT_EQ(defaults.claudeDirectory, "/home/someone/.claude");
    EXPECT_EQ(defaults.codexDirectory, "/home/someone/.codex");
    EXPECT_EQ(defaults.home, "/home/someone");
    EXPECT_EQ(defaults.maxAgeDays, 30);
    EXPECT_EQ(defaults.folderMaxAgeDays, 7);
    EXPECT_EQ(defaults.supacodePath, (bin / "supacode").string());
}

}  // namespace
}  // namespace nuvik::host
