#include <gtest/gtest.h>

#include <atomic>

#include "Changes/CICheckParser.hpp"
#include "Changes/PullRequestDetailCache.hpp"
#include "Changes/PullRequestDetailParser.hpp"
#include "Hooks/JSONValue.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {
namespace {

using State = PullRequestCheck::State;

// A gh stand-in: logs each run's arguments and folder, and answers with the
// file named after the branch, or fails when there is none.
struct FakeGh {
    TemporaryDirectory dir;
    std::filesystem::path path = std::filesystem::path(dir.path()) / "gh";
    std::filesystem::path log = std::filesystem::path(dir.path()) / "runs.log";
    FakeGh() {
        writeScript(path, "echo \"$* | $(pwd) | $GH_PROMPT_DISABLED$GH_NO_UPDATE_NOTIFIER$NO_COLOR\" >> '" +
                              log.string() + "'\n"
                              "answer='" + dir.path() + "/answer-'\"$3\"\n"
                              "test -f \"$answer\" || exit 1\n"
                              "cat \"$answer\"\n");
    }
    void answer(const std::string& branch, const std::string& json) {
        std::ofstream(std::filesystem::path(dir.path()) / ("answer-" + branch)) << json;
    }
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::stringstream in(readFile(log));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

struct ManualDate {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    PullRequestDetailCache::Now now() const {
        return [s = seconds] { return Date(std::chrono::seconds(s->load())); };
    }
};

TEST(PullRequestDetailParser, ReadsTheDetailWithSortedCappedChecks) {
    const std::string json = R"({"number": 42, "title": "Make it faster", "state": "OPEN", "isDraft": true,
        "url": "https://github.example/o/r/pull/42", "baseRefName": "release/2.0",
        "statusCheckRollup": [
          {"name": "lint", "conclusion": "SUCCESS"},
          {"name": "zeta", "status": "IN_PROGRESS", "conclusion": ""},
          {"context": "alpha", "state": "PENDING"},
          {"name": "build", "conclusion": "FAILURE"},
          {"name": "docs", "conclusion": "neutral"},
          {"name": "", "conclusion": "SUCCESS"},
          {"name": "nothing"},
          {"name": "errors", "state": "ERROR"}
        ]})";
    const auto detail = PullRequestDetailParser::detail(json);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->number, 42);
    EXPECT_EQ(detail->title, "Make it faster");
    EXPECT_EQ(detail->state, PullRequestBadge::State::draft);
    EXPECT_EQ(detail->checks, PullRequestBadge::Checks::failing);
    EXPECT_EQ(detail->baseBranch, "release/2.0");
    EXPECT_EQ(detail->url, "https://github.example/o/r/pull/42");
    const std::vector<PullRequestCheck> expected = {
        {"build", State::failing}, {"errors", State::failing}, {"alpha", State::pending},
        {"zeta", State::pending},  {"nothing", State::unknown}, {"lint", State::passing},
        {"docs", State::skipped}};
    EXPECT_EQ(detail->checkRuns, expected);

    for (const char* bad : {"[]", "not json", R"({"number": 0, "state": "OPEN"})", R"({"number": 3})",
                            R"({"number": 1.5, "state": "OPEN"})", R"({"number": "7", "state": "OPEN"})"})
        EXPECT_FALSE(PullRequestDetailParser::detail(bad)) << bad;
    const auto plain = PullRequestDetailParser::detail(R"({"number": 7, "state": "merged", "url": "http://x.example/"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->state, PullRequestBadge::State::merged);
    EXPECT_EQ(plain->title, "");
    EXPECT_FALSE(plain->url);
    EXPECT_FALSE(plain->checks);
    EXPECT_TRUE(plain->checkRuns.empty());
}

TEST(PullRequestDetailParser, ARollupOfSixHundredKeepsFortyFromTheFirstFiveHundred) {
    std::string json = R"({"number": 1, "state": "OPEN", "statusCheckRollup": [)";
    for (int i = 0; i < 600; ++i) {
        if (i > 0) json += ",";
        // Only entries past 500 fail: none of them may be seen.
        json += R"({"name": "c)" + std::to_string(1000 + i) + R"(", "conclusion": ")" +
                (i >= 500 ? "FAILURE" : "SUCCESS") + "\"}";
    }
    json += "]}";
    const auto detail = PullRequestDetailParser::detail(json);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->checkRuns.size(), 40u);
    EXPECT_EQ(detail->checkRuns.front().name, "c1000");
    for (const auto& check : detail->checkRuns) EXPECT_EQ(check.state, State::passing);
    EXPECT_EQ(detail->checks, PullRequestBadge::Checks::passing);
}

TEST(CICheckParser, ChecksOfABadgeWithDurationsAndAddresses) {
    const auto entries = JSONValue::decode(R"([
        {"name": "ok", "conclusion": "SUCCESS", "startedAt": "2026-01-05T09:00:00Z",
         "completedAt": "2026-01-05T09:01:30Z", "detailsUrl": "https://ci.example/1"},
        {"name": "backwards", "conclusion": "SUCCESS", "startedAt": "2026-01-05T09:00:00Z",
         "completedAt": "2026-01-05T08:00:00Z", "detailsUrl": "http://ci.example/2"},
        {"name": "fractions", "conclusion": "FAILURE", "startedAt": "2026-01-05T09:00:00.5Z",
         "completedAt": "2026-01-05T09:01:00Z", "targetUrl": "https://user@ci.example/3"},
        {"name": 5, "context": "skipped because name is not text"},
        {"context": "", "state": "PENDING"}
    ])");
    ASSERT_TRUE(entries);
    const auto checks = CICheckParser::parse(*entries->arrayValue());
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].name, "fractions");
    EXPECT_FALSE(checks[0].durationSeconds);
    EXPECT_FALSE(checks[0].url);
    EXPECT_EQ(checks[1].name, "");
    EXPECT_EQ(checks[1].state, State::pending);
    EXPECT_EQ(checks[2].name, "backwards");
    EXPECT_FALSE(checks[2].durationSeconds);
    EXPECT_FALSE(checks[2].url);
    EXPECT_EQ(checks[3].durationSeconds, 90.0);
    EXPECT_EQ(checks[3].url, "https://ci.example/1");
}

TEST(CICheckParser, SafeAddresses) {
    const std::string long_ = "https://ci.example/" + std::string(494, 'a');
    ASSERT_EQ(long_.size(), 513u);
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"https://github.example/o/r/pull/1", true}, {"http://github.example/", false},
        {"HTTPS://github.example/", false},          {"https://user@github.example/", false},
        {"https://u:p@github.example/", false},      {"https://github.example/a b", false},
        {"https:///nohost", false},                  {long_, false},
        {long_.substr(1), false},                    {long_.substr(0, 512), true},
        {std::nullopt, false},
    };
    for (const auto& [address, safe] : cases)
        EXPECT_EQ(CICheckParser::safeURL(address), safe ? address : std::nullopt) << address.value_or("(none)");
}

class DetailCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<PullRequestDetailCache> cache(double ttl = 30) {
        return std::make_shared<PullRequestDetailCache>(pool.executor(), runner, lookups, gh.path.string(), ttl,
                                                        clock.now());
    }
    std::optional<PullRequestDetail> detail(const std::shared_ptr<PullRequestDetailCache>& c, std::string root,
                                            std::optional<std::string> branch) {
        return pool.run([&]() { return c->detail(root, branch); });
    }

    IoPool pool;
    FakeGh gh;
    ManualDate clock;
    TemporaryDirectory roots;
    std::shared_ptr<GitHubLookups> lookups = std::make_shared<GitHubLookups>(true);
    std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
};

TEST_F(DetailCacheTest, AnswersAreKeptForTheirLifetimeNegativesToo) {
    gh.answer("feature", R"({"number": 5, "title": "T", "state": "OPEN", "baseRefName": "main"})");
    const auto c = cache();
    const auto root = roots.path();
    const auto first = detail(c, root, "feature");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->number, 5);
    ASSERT_EQ(gh.runs().size(), 1u);
    EXPECT_EQ(gh.runs()[0], "pr view feature --json number,title,state,isDraft,url,baseRefName,statusCheckRollup | " +
                                root + " | 111");

    EXPECT_FALSE(detail(c, root, "no-pr"));
    clock.seconds->fetch_add(29);
    EXPECT_EQ(detail(c, root, "feature"), first);
    EXPECT_FALSE(detail(c, root, "no-pr"));
    EXPECT_EQ(gh.runs().size(), 2u);
    clock.seconds->fetch_add(1);
    EXPECT_EQ(detail(c, root, "feature"), first);
    EXPECT_EQ(gh.runs().size(), 3u);
}

TEST_F(DetailCacheTest, NoProcessForProtectedOrOptionLikeBranchesOrWhenSwitchedOff) {
    const auto c = cache();
    for (const std::optional<std::string>& branch :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"main"},
          std::optional<std::string>{"master"}, std::optional<std::string>{"--help"}})
        EXPECT_FALSE(detail(c, roots.path(), branch));
    pool.run([l = lookups]() { return l->set(false); });
    gh.answer("feature", R"({"number": 5, "state": "OPEN"})");
    EXPECT_FALSE(detail(c, roots.path(), "feature"));
    EXPECT_TRUE(gh.runs().empty());
    pool.run([l = lookups]() { return l->set(true); });
    EXPECT_TRUE(detail(c, roots.path(), "feature"));
}

TEST_F(DetailCacheTest, ForgetDropsOneRootAndAFullCacheStartsAfresh) {
    gh.answer("b", R"({"number": 9, "state": "OPEN"})");
    const auto c = cache();
    std::string root = roots.path();
    root += "/w";
    std::string longer = root;
    longer += "2";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(longer);
    detail(c, root, "b");
    detail(c, longer, "b");
    EXPECT_EQ(gh.runs().size(), 2u);
    pool.run([&]() { return c->forget(root); });
    detail(c, longer, "b");
    EXPECT_EQ(gh.runs().size(), 2u);
    detail(c, root, "b");
    EXPECT_EQ(gh.runs().size(), 3u);

    for (int i = 0; i < 126; ++i) {
        std::string branch = "x";
        branch += std::to_string(i);
        detail(c, root, branch);
    }
    EXPECT_EQ(pool.run([&]() { return c->entryCount(); }), 128u);
    detail(c, root, "one-more");
    EXPECT_EQ(pool.run([&]() { return c->entryCount(); }), 1u);
}

TEST_F(DetailCacheTest, AMissingOrFailingGhIsNoPullRequest) {
    const auto missing = std::make_shared<PullRequestDetailCache>(pool.executor(), runner, lookups,
                                                                  roots.path() + "/no-gh", 30, clock.now());
    EXPECT_FALSE(detail(missing, roots.path(), "feature"));
    gh.answer("huge", R"({"number": 1, "state": "OPEN", "title": ")" + std::string(300'000, 't') + "\"}");
    EXPECT_FALSE(detail(cache(), roots.path(), "huge"));
}

}  // namespace
}  // namespace nuvik::host::testing
