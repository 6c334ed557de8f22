// The host's current catalog: polling, publication of changes only, the
// subscribers' streams, logos checked against the catalog, and the catalog
// of the keeper-only mode.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "Changes/GitFixture.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Repos/RepoLogoFinder.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IoPool;

Date at(int seconds) { return Date{} + std::chrono::seconds(1'800'000'000 + seconds); }

RepoEntry repo(std::string id, std::optional<Date> seen = std::nullopt) {
    RepoEntry entry;
    entry.id = std::move(id);
    entry.name = fs::path(entry.id).filename().string();
    entry.kind = RepoEntry::Kind::git;
    entry.lastSeenAt = seen;
    return entry;
}

// A source whose reads the test scripts: each poll returns `next` stamped with the read's time.
struct ScriptedSource {
    IoPool pool;
    std::mutex mutex;
    RepoCatalogReading next;
    std::atomic<int> reads{0};
    std::map<std::string, std::vector<std::uint8_t>> logoFiles;  // "root|relative" -> bytes
    Date clockValue = at(0);
    std::shared_ptr<RepoCatalogSource> source;

    explicit ScriptedSource(std::chrono::nanoseconds interval = 1h) {
        source = std::make_shared<RepoCatalogSource>(
            pool.executor(), interval,
            [this](Date now) -> asio::awaitable<RepoCatalogReading> {
                ++reads;
                std::lock_guard lock(mutex);
                auto reading = next;
                reading.catalog.asOf = now;
                co_return reading;
            },
            [this](const std::string& root, const std::string& relative) -> std::optional<std::vector<std::uint8_t>> {
                std::lock_guard lock(mutex);
                auto found = logoFiles.find(root + "|" + relative);
                if (found == logoFiles.end()) return std::nullopt;
                return found->second;
            },
            [this] {
                std::lock_guard lock(mutex);
                return clockValue;
            });
    }
    ~ScriptedSource() { stop(); }
    void set(std::vector<RepoEntry> repos, std::map<std::string, std::string> logoPaths = {}) {
        std::lock_guard lock(mutex);
        next.catalog.repos = std::move(repos);
        next.logoPaths = std::move(logoPaths);
    }
    void tick(int seconds) {
        std::lock_guard lock(mutex);
        clockValue = at(seconds);
    }
    void poll() {
        pool.run([s = source]() { return s->poll(); });
    }
    void stop() {
        pool.run([s = source]() { return s->stop(); });
    }
    RepoCatalogSubscription subscribe() {
        return pool.run([s = source]() { return s->subscribe(); });
    }
    std::optional<RepoCatalogReading> latest() {
        return pool.run([s = source]() { return s->latest(); });
    }
    std::optional<RepoLogo> logo(std::string id) {
        return pool.run([s = source, id]() { return s->logo(id); });
    }
};

std::vector<RepoCatalog> drain(RepoCatalogStream& stream) {
    std::vector<RepoCatalog> out;
    while (auto catalog = stream.tryNext()) out.push_back(std::move(*catalog));
    return out;
}

TEST(RepoCatalogSource, PublishesOnlyChangedCatalogs) {
    ScriptedSource s;
    auto early = s.subscribe();
    EXPECT_FALSE(early.current) << "no catalog before the first poll";
    EXPECT_FALSE(s.latest());

    s.set({repo("/w/a", at(-10))});
    s.poll();
    auto first = drain(*early.stream);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].repos, std::vector<RepoEntry>{repo("/w/a", at(-10))});
    EXPECT_EQ(first[0].asOf, at(0));

    // Equal repositories and logo paths at a later time: nothing new, and the first reading stays.
    s.tick(60);
    s.poll();
    EXPECT_TRUE(drain(*early.stream).empty());
    EXPECT_EQ(s.latest()->catalog.asOf, at(0));
    EXPECT_EQ(s.subscribe().current->asOf, at(0));

    // A moved sighting is a change; so is a new logo path alone; so is an empty catalog.
    s.tick(120);
    s.set({repo("/w/a", at(100))});
    s.poll();
    s.set({repo("/w/a", at(100))}, {{"/w/a", "logo.png"}});
    s.poll();
    auto changes = drain(*early.stream);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].repos[0].lastSeenAt, at(100));
    EXPECT_EQ(s.latest()->logoPaths.at("/w/a"), "logo.png");
    s.set({});
    s.poll();
    EXPECT_EQ(drain(*early.stream).size(), 1u);
    EXPECT_TRUE(s.latest()->catalog.repos.empty());
    EXPECT_EQ(s.source->latestSnapshot(), s.latest());
}

TEST(RepoCatalogSource, ASubscriberThatReadsNothingKeepsTheNewestTwo) {
    ScriptedSource s;
    auto subscription = s.subscribe();
    for (int n = 1; n <= 3; ++n) {
        s.set({repo("/w/r" + std::to_string(n))});
        s.poll();
    }
    auto waiting = drain(*subscription.stream);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].repos[0].id, "/w/r2");
    EXPECT_EQ(waiting[1].repos[0].id, "/w/r3");
}

TEST(RepoCatalogSource, StartsOneLoopThatPollsAtOnceAndStopEndsEveryStream) {
    ScriptedSource s;
    s.set({repo("/w/a")});
    auto subscription = s.subscribe();
    s.pool.run([src = s.source]() -> asio::awaitable<void> {
        auto one = src->start();
        co_await std::move(one);
        auto two = src->start();
        co_await std::move(two);
    });
    ASSERT_TRUE(testing::eventually([&] { return s.reads == 1; }));
    auto next = s.pool.run([stream = subscription.stream]() { return stream->next(); });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->repos[0].id, "/w/a");
    s.latest();
    EXPECT_EQ(s.reads, 1) << "a second start must not start a second loop";

    s.stop();
    EXPECT_TRUE(subscription.stream->isFinished());
    EXPECT_FALSE(s.pool.run([stream = subscription.stream]() { return stream->next(); }));
    // Unsubscribing an identifier of before the stop does nothing; the reading survives.
    s.pool.run([src = s.source, id = subscription.id]() { return src->unsubscribe(id); });
    EXPECT_TRUE(s.latest());

    // A start after a stop polls again at once.
    s.set({repo("/w/b")});
    s.pool.run([src = s.source]() { return src->start(); });
    ASSERT_TRUE(testing::eventually([&] { return s.reads == 2; }));
    ASSERT_TRUE(testing::eventually([&] { return s.latest()->catalog.repos[0].id == "/w/b"; }));
}

TEST(RepoCatalogSource, UnsubscribeEndsOnlyThatStream) {
    ScriptedSource s;
    auto a = s.subscribe();
    auto b = s.subscribe();
    s.pool.run([src = s.source, id = a.id]() { return src->unsubscribe(id); });
    s.set({repo("/w/a")});
    s.poll();
    EXPECT_TRUE(a.stream->isFinished());
    EXPECT_TRUE(drain(*a.stream).empty());
    EXPECT_EQ(drain(*b.stream).size(), 1u);
}

TEST(RepoCatalogSource, LogoIsServedOnlyWhileItMatchesTheCatalog) {
    ScriptedSource s;
    const std::string pngText = std::string("\x89PNG\r\n\x1A\n", 8) + "first";
    const std::vector<std::uint8_t> first(pngText.begin(), pngText.end());
    auto withLogo = repo("/w/shop");
    withLogo.logo = RepoLogoFinder::info(first);
    auto noFacts = repo("/w/api");
    {
        std::lock_guard lock(s.mutex);
        s.logoFiles["/w/shop|icon.png"] = first;
        s.logoFiles["/w/api|icon.png"] = first;
    }
    EXPECT_FALSE(s.logo("/w/shop")) << "no reading yet";
    s.set({withLogo, noFacts}, {{"/w/shop", "icon.png"}, {"/w/api", "icon.png"}});
    s.poll();

    auto logo = s.logo("/w/shop");
    ASSERT_TRUE(logo);
    EXPECT_EQ(*logo, (RepoLogo{"/w/shop", withLogo.logo->hash, "image/png", Data(first)}));
    EXPECT_FALSE(s.logo("/w/api")) << "no logo facts in the catalog";
    EXPECT_FALSE(s.logo("/w/shop/")) << "ids match exactly";
    EXPECT_FALSE(s.logo("/w/unknown"));

    // The file was replaced by another image: nothing until a poll records it.
    const std::string secondText = std::string("\x89PNG\r\n\x1A\n", 8) + "second";
    const std::vector<std::uint8_t> second(secondText.begin(), secondText.end());
    {
        std::lock_guard lock(s.mutex);
        s.logoFiles["/w/shop|icon.png"] = second;
    }
    EXPECT_FALSE(s.logo("/w/shop"));
    withLogo.logo = RepoLogoFinder::info(second);
    s.set({withLogo, noFacts}, {{"/w/shop", "icon.png"}, {"/w/api", "icon.png"}});
    s.poll();
    EXPECT_EQ(s.logo("/w/shop")->data, Data(second));

    // Over the size limit, even with a matching hash, or without a logo path: nothing.
    const std::vector<std::uint8_t> big(RepoLogoFinder::maxBytes + 1, 0x89);
    withLogo.logo = RepoLogoFinder::info(big);
    {
        std::lock_guard lock(s.mutex);
        s.logoFiles["/w/shop|icon.png"] = big;
    }
    s.set({withLogo}, {{"/w/shop", "icon.png"}});
    s.poll();
    EXPECT_FALSE(s.logo("/w/shop"));
    s.set({withLogo});
    s.poll();
    EXPECT_FALSE(s.logo("/w/shop"));
}

TEST(RepoCatalogSource, TheLoopHoldsTheSourceOnlyWeakly) {
    IoPool pool;
    std::atomic<int> reads{0};
    std::weak_ptr<RepoCatalogSource> weak;
    {
        auto source = std::make_shared<RepoCatalogSource>(
            pool.executor(), 1ms, [&reads](Date now) -> asio::awaitable<RepoCatalogReading> {
                ++reads;
                co_return RepoCatalogReading{RepoCatalog{{}, now}, {}};
            });
        weak = source;
        pool.run([source]() { return source->start(); });
        ASSERT_TRUE(testing::eventually([&] { return reads >= 2; }));
    }
    EXPECT_TRUE(testing::eventually([&] { return weak.expired(); }));
}

TEST(RepoCatalogSource, KeeperRepositoryCatalogHoldsOnlyAMainWorktree) {
    testing::GitFixture git;
    git.makeRepo("main");
    git.git("main", {"worktree", "add", "-q", "-b", "feat", (git.root() / "linked").string()});
    fs::create_directories(git.root() / "plain");
    auto runner = std::make_shared<ProcessCommandRunner>();
    auto readOf = [&](const std::string& path) {
        auto source = RepoCatalogSource::rezozeRepository(git.pool.executor(), path, runner);
        git.pool.run([source]() { return source->poll(); });
        return git.pool.run([source]() { return source->latest(); })->catalog;
    };

    const std::string main = (git.root() / "main").string();
    auto catalog = readOf(main);
    ASSERT_EQ(catalog.repos.size(), 1u);
    const auto& entry = catalog.repos[0];
    EXPECT_EQ(entry.id, main);
    EXPECT_EQ(entry.name, "main");
    EXPECT_EQ(entry.kind, RepoEntry::Kind::git);
    EXPECT_FALSE(entry.lastSeenAt);
    EXPECT_FALSE(entry.logo);
    ASSERT_TRUE(entry.worktrees);
    ASSERT_EQ(entry.worktrees->size(), 2u);
    EXPECT_EQ((*entry.worktrees)[0], (WorktreeEntry{main, "main", true}));
    EXPECT_EQ((*entry.worktrees)[1], (WorktreeEntry{(git.root() / "linked").string(), "feat", false}));

    EXPECT_TRUE(readOf((git.root() / "linked").string()).repos.empty()) << "a linked worktree";
    EXPECT_TRUE(readOf((git.root() / "plain").string()).repos.empty()) << "not a repository";
    EXPECT_TRUE(readOf((git.root() / "missing").string()).repos.empty());
}

}  // namespace
}  // namespace nuvik::host
