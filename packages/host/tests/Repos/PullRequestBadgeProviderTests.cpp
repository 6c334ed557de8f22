// Pull-request badges of session rows: which branches are looked up, the
// background lookups (two at a time, one per key), the time-to-live, the
// change callback, and the reading of gh's JSON.
#include <atomic>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "Changes/PullRequestParser.hpp"
#include "Git/GitHubLookups.hpp"
#include "Process/CommandRunner.hpp"
#include "Repos/PullRequestBadgeProvider.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::eventually;
using testing::IoPool;

std::string prJSON(int number, const std::string& title = "Fix it") {
    return R"({"number":)" + std::to_string(number) + R"(,"title":")" + title +
           R"(","state":"OPEN","isDraft":false,"url":"https://github.com/o/r/pull/)" + std::to_string(number) +
           R"(","statusCheckRollup":[{"name":"ci","conclusion":"FAILURE"}],"headRefName":"feat"})";
}

// gh stand-in: answers per branch; runs wait while `held` is set.
struct FakeGh final : CommandRunner {
    std::mutex mutex;
    std::vector<CommandRequest> requests;
    std::map<std::string, std::string> answers;  // branch -> stdout; missing: exit 1
    std::atomic<bool> held{false};
    std::atomic<int> running{0};
    asio::awaitable<CommandOutcome> run(CommandRequest request) override {
        ++running;
        while (held) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        std::optional<std::string> answer;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            auto found = answers.find(request.arguments.at(2));
            if (found != answers.end()) answer = found->second;
        }
        --running;
        if (!answer) {
            CommandResult failed;
            failed.status = 1;
            co_return failed;
        }
        co_return CommandResult::ok(*answer);
    }
    std::size_t runs() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

struct ProviderRig {
    IoPool pool;
    std::shared_ptr<FakeGh> gh = std::make_shared<FakeGh>();
    std::shared_ptr<GitHubLookups> lookups = std::make_shared<GitHubLookups>(true);
    std::mutex clockMutex;
    Date clock = Date{} + std::chrono::seconds(1'800'000'000);
    std::atomic<int> changes{0};
    std::shared_ptr<PullRequestBadgeProvider> provider;

    explicit ProviderRig(std::optional<std::string> ghPath = "/usr/bin/gh") {
        provider = PullRequestBadgeProvider::make(pool.executor(), gh, lookups, std::move(ghPath), 60, [this] {
            std::lock_guard lock(clockMutex);
            return clock;
        });
        provider->setOnChange([this]() -> asio::awaitable<void> {
            ++changes;
            co_return;
        });
    }
    void advance(std::chrono::microseconds by) {
        std::lock_guard lock(clockMutex);
        clock += by;
    }
    std::optional<PullRequestBadge> badge(const std::string& branch, const std::string& cwd = "/w/app") {
        return provider->badge(cwd, branch);
    }
    bool settled() { return provider->inFlightCount() == 0; }
};

TEST(PullRequestBadgeProvider, BranchesAndFoldersThatAreNeverLookedUp) {
    ProviderRig rig;
    for (const char* branch : {"main", "master", "develop", "dev", "-x", ""})
        EXPECT_FALSE(rig.badge(branch)) << branch;
    EXPECT_FALSE(rig.provider->badge("/w/app", std::nullopt));
    EXPECT_FALSE(rig.badge("feat", "relative/app"));
    EXPECT_EQ(rig.provider->inFlightCount(), 0u);

    ProviderRig withoutGh(std::nullopt);
    EXPECT_FALSE(withoutGh.badge("feat"));
    EXPECT_EQ(withoutGh.provider->inFlightCount(), 0u);
    EXPECT_FALSE(withoutGh.pool.run([p = withoutGh.provider]() { return p->refreshNow("/w/app", "feat"); }));
    EXPECT_EQ(rig.gh->runs() + withoutGh.gh->runs(), 0u);
}

TEST(PullRequestBadgeProvider, LooksUpInTheBackgroundAndCachesForItsTimeToLive) {
    ProviderRig rig;
    rig.gh->answers["feat"] = prJSON(7);
    rig.gh->held = true;
    EXPECT_FALSE(rig.badge("feat")) << "nothing cached yet";
    ASSERT_TRUE(eventually([&] { return rig.gh->running == 1; }));
    EXPECT_FALSE(rig.badge("feat"));
    EXPECT_EQ(rig.provider->inFlightCount(), 1u) << "one lookup per key";
    rig.gh->held = false;
    ASSERT_TRUE(eventually([&] { return rig.changes == 1 && rig.settled(); }));
    EXPECT_EQ(rig.gh->runs(), 1u);

    const auto request = rig.gh->requests.at(0);
    EXPECT_EQ(request.executable, "/usr/bin/gh");
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"pr", "view", "feat", "--json",
                                                           std::string(PullRequestBadgeProvider::fields)}));
    EXPECT_EQ(request.environment, (std::map<std::string, std::string>{
                                       {"GH_NO_UPDATE_NOTIFIER", "1"}, {"GH_PROMPT_DISABLED", "1"}, {"NO_COLOR", "1"}}));
    EXPECT_TRUE(request.inheritsEnvironment);
    EXPECT_EQ(request.currentDirectory, "/w/app");
    EXPECT_EQ(request.timeout, std::chrono::nanoseconds(10s));

    auto badge = rig.badge("feat");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->number, 7);
    EXPECT_EQ(badge->title, "Fix it");
    EXPECT_EQ(badge->failingCount, 1);

    // Fresh until the time-to-live has passed: then the stale badge comes back and a lookup starts.
    rig.advance(59'900ms);
    EXPECT_TRUE(rig.badge("feat"));
    EXPECT_EQ(rig.provider->inFlightCount(), 0u);
    rig.advance(100ms);
    rig.gh->answers["feat"] = prJSON(7, "Renamed");
    EXPECT_EQ(rig.badge("feat")->title, "Fix it");
    ASSERT_TRUE(eventually([&] { return rig.changes == 2 && rig.settled(); }));
    EXPECT_EQ(rig.badge("feat")->title, "Renamed");

    // An equal answer tells nobody.
    rig.advance(60s);
    rig.badge("feat");
    ASSERT_TRUE(eventually([&] { return rig.gh->runs() == 3 && rig.settled(); }));
    EXPECT_EQ(rig.changes, 2);
}

TEST(PullRequestBadgeProvider, NoPullRequestIsCachedAndStillTellsTheRegistryOnce) {
    ProviderRig rig;
    EXPECT_FALSE(rig.badge("no-pr"));
    ASSERT_TRUE(eventually([&] { return rig.changes == 1 && rig.settled(); }));
    EXPECT_FALSE(rig.badge("no-pr"));
    EXPECT_EQ(rig.gh->runs(), 1u) << "the negative answer is fresh";
    EXPECT_EQ(rig.provider->inFlightCount(), 0u);
}

TEST(PullRequestBadgeProvider, AtMostTwoLookupsRunAtOnce) {
    ProviderRig rig;
    rig.gh->held = true;
    rig.badge("a");
    rig.badge("b");
    rig.badge("c");
    ASSERT_TRUE(eventually([&] { return rig.gh->running == 2; }));
    EXPECT_EQ(rig.provider->inFlightCount(), 2u);
    rig.gh->held = false;
    ASSERT_TRUE(eventually([&] { return rig.settled() && rig.gh->runs() == 2; }));
    rig.badge("c");
    ASSERT_TRUE(eventually([&] { return rig.settled() && rig.gh->runs() == 3; }));
    EXPECT_EQ(rig.gh->requests.back().arguments.at(2), "c");
}

TEST(PullRequestBadgeProvider, AFullCacheIsEmptiedByTheNextLookup) {
    ProviderRig rig;
    rig.gh->answers["b0"] = prJSON(1);
    for (int n = 0; n < 256; ++n)
        rig.pool.run([p = rig.provider, n]() { return p->refreshNow("/w/app", "b" + std::to_string(n)); });
    EXPECT_TRUE(rig.badge("b0"));
    EXPECT_EQ(rig.provider->inFlightCount(), 0u) << "cached and fresh";
    rig.pool.run([p = rig.provider]() { return p->refreshNow("/w/app", "new"); });
    EXPECT_FALSE(rig.badge("b0")) << "emptied: looked up again";
    ASSERT_TRUE(eventually([&] { return rig.settled(); }));
    EXPECT_EQ(rig.gh->runs(), 258u);
}

TEST(PullRequestBadgeProvider, TheSwitchHidesBadgesAndTellsTheRegistryOfEachChange) {
    ProviderRig rig;
    rig.gh->answers["feat"] = prJSON(3);
    rig.badge("feat");
    ASSERT_TRUE(eventually([&] { return rig.changes == 1 && rig.settled(); }));
    rig.pool.run([l = rig.lookups]() { return l->set(false); });
    EXPECT_EQ(rig.changes, 2);
    EXPECT_FALSE(rig.badge("feat"));
    EXPECT_FALSE(rig.pool.run([p = rig.provider]() { return p->refreshNow("/w/app", "feat"); }));
    rig.pool.run([l = rig.lookups]() { return l->set(false); });
    EXPECT_EQ(rig.changes, 2) << "no change, no call";
    rig.pool.run([l = rig.lookups]() { return l->set(true); });
    EXPECT_EQ(rig.changes, 3);
    EXPECT_EQ(rig.badge("feat")->number, 3) << "the cache survived";
    EXPECT_EQ(rig.gh->runs(), 1u);
}

TEST(PullRequestBadgeProvider, FindsGhInTheUsualPlacesInOrder) {
    EXPECT_EQ(PullRequestBadgeProvider::findGh([](const std::string&) { return false; }), std::nullopt);
    EXPECT_EQ(PullRequestBadgeProvider::findGh([](const std::string& p) { return p != "/opt/homebrew/bin/gh"; }),
              "/usr/local/bin/gh");
    EXPECT_EQ(PullRequestBadgeProvider::findGh([](const std::string& p) { return p == "/usr/bin/gh"; }), "/usr/bin/gh");
}

TEST(PullRequestParser, RefusesWhatIsNotAPullRequest) {
    for (const char* json : {R"({"number":0,"state":"OPEN"})", R"({"number":-3,"state":"OPEN"})",
                             R"({"number":"5","state":"OPEN"})", R"({"number":5})", R"({"number":1.5,"state":"OPEN"})",
                             R"([{"number":5,"state":"OPEN"}])", "no pull requests found"})
        EXPECT_FALSE(PullRequestParser::badge(json)) << json;
}

TEST(PullRequestParser, ReadsStateChecksTitleAndDetails) {
    struct Case {
        const char* json;
        PullRequestBadge::State state;
    };
    for (const auto& c : std::vector<Case>{{R"({"number":1,"state":"open","isDraft":true})", PullRequestBadge::State::draft},
                                           {R"({"number":1,"state":"OPEN","isDraft":"yes"})", PullRequestBadge::State::open},
                                           {R"({"number":1,"state":"MERGED"})", PullRequestBadge::State::merged},
                                           {R"({"number":1,"state":"closed"})", PullRequestBadge::State::closed},
                                           {R"({"number":1,"state":"LOCKED"})", PullRequestBadge::State::unknown}})
        EXPECT_EQ(PullRequestParser::badge(c.json)->state, c.state) << c.json;

    std::string rollup;
    for (int n = 0; n < 600; ++n)
        rollup += std::string(n ? "," : "") + R"({"name":"check-)" + std::to_string(n) + R"(","conclusion":")" +
                  (n < 550 ? "FAILURE" : "SUCCESS") + "\"}";
    const std::string title(300, 't');
    auto badge = PullRequestParser::badge(R"({"number":9,"state":"OPEN","title":")" + title +
                                          R"(","url":"http://insecure.example/x","statusCheckRollup":[)" + rollup + "]}");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->title, std::string(240, 't'));
    EXPECT_EQ(badge->failingCount, 500) << "only the first 500 entries count";
    EXPECT_EQ(badge->checks, PullRequestBadge::Checks::failing);
    ASSERT_TRUE(badge->checkRuns);
    EXPECT_EQ(badge->checkRuns->size(), 40u);
    EXPECT_FALSE(badge->url);
    EXPECT_FALSE(badge->metadata);
    EXPECT_FALSE(badge->detailsAvailable);

    auto plain = PullRequestParser::badge(R"({"number":2,"state":"OPEN","statusCheckRollup":[{"name":"a"},5]})");
    EXPECT_FALSE(plain->checks) << "not an array of objects";
    EXPECT_EQ(plain->failingCount, 0);
    EXPECT_EQ(plain->checkRuns, std::vector<PullRequestCICheck>{});
}

TEST(PullRequestParser, MetadataFollowsItsLimits) {
    auto metadataOf = [](const std::string& fields) {
        return PullRequestParser::badge(R"({"number":1,"state":"OPEN")" + fields + "}")->metadata;
    };
    EXPECT_EQ(metadataOf(R"(,"reviewDecision":"")"), PullRequestMetadata{});
    EXPECT_EQ(metadataOf(R"(,"reviewDecision":"approved")")->reviewDecision, PullRequestMetadata::ReviewDecision::unknown);
    EXPECT_EQ(metadataOf(R"(,"reviewDecision":"CHANGES_REQUESTED")")->reviewDecision,
              PullRequestMetadata::ReviewDecision::changesRequested);

    auto whole = metadataOf(R"(,"body":")" + std::string(20480, 'b') + "\"");
    EXPECT_EQ(whole->body->size(), 20480u);
    EXPECT_EQ(whole->bodyTruncated, false);
    auto cut = metadataOf(R"(,"body":")" + std::string(20481, 'b') + "\"");
    EXPECT_EQ(cut->body->size(), 20480u);
    EXPECT_EQ(cut->bodyTruncated, true);

    std::string labels;
    for (int n = 0; n < 40; ++n)
        labels += std::string(n ? "," : "") + (n == 3 ? std::string(R"({"color":"red"})") : R"({"name":"l)" + std::to_string(n) + "\"}");
    auto labelled = metadataOf(R"(,"labels":[)" + labels + R"(],"author":{"login":")" + std::string(90, 'a') +
                               R"("},"baseRefName":"main","headRefName":")" + std::string(250, 'h') + "\"");
    ASSERT_TRUE(labelled->labels);
    EXPECT_EQ(labelled->labels->size(), 31u) << "the nameless one is skipped, not replaced";
    EXPECT_EQ(labelled->labels->back(), "l31");
    EXPECT_EQ(labelled->author, std::string(80, 'a'));
    EXPECT_EQ(labelled->baseBranch, "main");
    EXPECT_EQ(labelled->headBranch, std::string(200, 'h'));
    EXPECT_EQ(metadataOf(R"(,"labels":[])")->labels, std::vector<std::string>{});
}

}  // namespace
}  // namespace nuvik::host
