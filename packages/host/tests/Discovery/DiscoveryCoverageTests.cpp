#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Discovery/DiscoveryCoverage.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

TEST(DiscoveryCoverage, ReportsWithoutCoverageChangeNothing) {
    DiscoveryCoverage::incomplete(nullptr);
    DiscoveryCoverage::scannedSystemProcesses(nullptr);
    DiscoveryCoverage::recordAgentProcess(nullptr, 1, std::nullopt);
    auto rows = DiscoveryCoverage::rows(nullptr, Json::parse(R"({"k": [{}, {}]})"), "k", 1);
    EXPECT_EQ(rows.size(), 1u);
}

TEST(DiscoveryCoverage, RowsMarkTheRunIncompleteWhenCutOrMalformed) {
    const auto object = Json::parse(R"({"k": [{"a": 1}, {"a": 2}, {"a": 3}], "s": "x", "n": 4, "strings": ["a"]})");
    struct Case {
        std::string json;
        std::string key;
        std::size_t limit;
        std::size_t count;
        bool complete;
    };
    for (const auto& c : std::vector<Case>{{object.dump(), "k", 3, 3, true},
                                           {object.dump(), "k", 4, 3, true},
                                           {object.dump(), "k", 2, 2, false},
                                           {object.dump(), "s", 5, 0, false},
                                           {object.dump(), "n", 5, 0, false},
                                           {object.dump(), "strings", 5, 0, false},
                                           {object.dump(), "missing", 5, 0, false},
                                           {"{}", "k", 5, 0, false}}) {
        DiscoveryCoverage coverage;
        auto rows = DiscoveryCoverage::rows(&coverage, Json::parse(c.json), c.key, c.limit);
        EXPECT_EQ(rows.size(), c.count) << c.key << " " << c.limit;
        EXPECT_EQ(coverage.snapshot().complete, c.complete) << c.key << " " << c.limit;
    }
    DiscoveryCoverage coverage;
    auto rows = DiscoveryCoverage::rows(&coverage, object, "k", 2);
    EXPECT_EQ(rows.back()["a"], 2);
}

TEST(DiscoveryCoverage, NamesTreatAMissingDirectoryAsEmptyAndOtherFailuresAsIncomplete) {
    testing::TemporaryDirectory dir;
    std::ofstream(dir.path() + "/one") << "";
    std::ofstream(dir.path() + "/file") << "";
    DiscoveryCoverage listed;
    auto names = DiscoveryCoverage::names(&listed, dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "one"}));
    EXPECT_TRUE(listed.snapshot().complete);

    DiscoveryCoverage missing;
    EXPECT_TRUE(DiscoveryCoverage::names(&missing, dir.path() + "/absent").empty());
    EXPECT_TRUE(missing.snapshot().complete);

    DiscoveryCoverage notDirectory;
    EXPECT_TRUE(DiscoveryCoverage::names(&notDirectory, dir.path() + "/file").empty());
    EXPECT_FALSE(notDirectory.snapshot().complete);
}

TEST(DiscoveryCoverage, ConcurrentReportsAndIndependentRuns) {
    DiscoveryCoverage first, second;
    const auto conversation = ResumeConversation{StartAgent::claude, UUID::random()};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                DiscoveryCoverage::recordAgentProcess(&first, t * 100 + i,
                                                      i % 2 ? std::optional(conversation) : std::nullopt);
            DiscoveryCoverage::scannedSystemProcesses(&first);
        });
    for (auto& t : threads) t.join();
    DiscoveryCoverage::incomplete(&first);
    auto inventory = first.snapshot();
    EXPECT_EQ(inventory.identified.size(), 200u);
    EXPECT_EQ(inventory.unidentified.size(), 200u);
    EXPECT_EQ(inventory.live, std::set<ResumeConversation>{conversation});
    EXPECT_TRUE(inventory.scannedSystemProcesses);
    EXPECT_FALSE(inventory.complete);
    EXPECT_EQ(second.snapshot(), DiscoveryCoverage::Inventory{});
}

}  // namespace
}  // namespace nuvik::host
