#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/WireTestSupport.hpp"
#include "nuvik/earnings/Earnings.hpp"

namespace nuvik::test {
namespace {

const char* requiredOnly =
    R"({"activeRepoCount":3,"asOf":"2026-12-17T12:00:00Z","currency":"NOK","currentHourlyRate":950.5,)"
    R"("daemonReachable":true,"monthAmount":20000.25,"todayAmount":1200.5,"weekAmount":5000.75})";

Earnings base() {
    Earnings e;
    e.currency = "NOK";
    e.todayAmount = 1200.5;
    e.weekAmount = 5000.75;
    e.monthAmount = 20000.25;
    e.currentHourlyRate = 950.5;
    e.activeRepoCount = 3;
    e.asOf = DateCoding::parse("2026-12-17T12:00:00Z").value();
    e.daemonReachable = true;
    return e;
}

Earnings::Client client(std::string currency, double amount = 100.5, double hours = 1.5) {
    return {"Acme", amount, std::move(currency), hours, std::nullopt};
}

TEST(Earnings, WireForms) {
    auto bare = read<Earnings>(requiredOnly);
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(*bare, base());
    EXPECT_EQ(wire(base()), requiredOnly);
    std::string nullClients = requiredOnly;
    nullClients.insert(1, R"("perClient":null,)");
    EXPECT_EQ(read<Earnings>(nullClients), base());

    auto full = base();
    full.perClient = std::vector<Earnings::Client>{{"Acme", 800.5, "NOK", 2.5, 320.5}};
    full.hoursToday = 2.5;
    full.hoursWeek = 10.25;
    full.perRepo = Earnings::Repositories{{{"api", 2.5, {{"NOK", 800.5}, {"EUR", 70.5}}}}, {}};
    full.activeRepos = std::vector<Earnings::ActiveRepo>{{"api", "Acme", "NOK", 320.5}};
    full.unavailablePeriods = std::vector<Earnings::Period>{Earnings::Period::week, Earnings::Period::month};
    auto text = wire(full);
    EXPECT_EQ(text,
              R"({"activeRepoCount":3,"activeRepos":[{"clientName":"Acme","currency":"NOK","hourlyRate":320.5,"name":"api"}],)"
              R"("asOf":"2026-12-17T12:00:00Z","currency":"NOK","currentHourlyRate":950.5,"daemonReachable":true,)"
              R"("hoursToday":2.5,"hoursWeek":10.25,"monthAmount":20000.25,)"
              R"("perClient":[{"amount":800.5,"currency":"NOK","currentHourlyRate":320.5,"hours":2.5,"name":"Acme"}],)"
              R"("perRepo":{"today":[{"amounts":{"EUR":70.5,"NOK":800.5},"hours":2.5,"name":"api"}],"week":[]},)"
              R"("todayAmount":1200.5,"unavailablePeriods":["week","month"],"weekAmount":5000.75})");
    EXPECT_EQ(read<Earnings>(text), full);

    auto later = base();
    later.asOf += std::chrono::seconds(1);
    EXPECT_NE(later, base());

    std::string badPeriod = requiredOnly;
    badPeriod.insert(1, R"("unavailablePeriods":["day"],)");
    EXPECT_FALSE(read<Earnings>(badPeriod));
    std::string nullRequired = requiredOnly;
    nullRequired.replace(nullRequired.find(R"("currency":"NOK")"), 16, R"("currency":null)");
    EXPECT_FALSE(read<Earnings>(nullRequired));
}

TEST(Earnings, CurrencyRule) {
    for (auto code : {"NOK", "usd", "ABCDEFGH", "Eur"}) EXPECT_TRUE(Earnings::validCurrency(code)) << code;
    for (auto code : {"", "NO", "ABCDEFGHI", "US$", "EU1", "N K", "\u20AC\u20AC\u20AC", "E\u0301UR", "ÅÄÖ"})
        EXPECT_FALSE(Earnings::validCurrency(code)) << code;
}

TEST(Earnings, LimitDetailsTopLevelAndClients) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct HoursCase {
        double hours;
        bool kept;
    } hours[] = {{1'000'000'000, true}, {0, true}, {1'000'000'000.5, false}, {-0.5, false}, {nan, false}};
    for (auto c : hours) {
        auto e = base();
        e.hoursToday = c.hours;
        e.hoursWeek = c.hours;
        e.limitDetails();
        EXPECT_EQ(e.hoursToday.has_value(), c.kept) << c.hours;
        EXPECT_EQ(e.hoursWeek.has_value(), c.kept) << c.hours;
    }

    auto e = base();
    auto rated = client("NOK");
    rated.currentHourlyRate = 1'000'001;
    auto longName = client("NOK");
    longName.name = std::string(81, 'n');
    e.perClient = std::vector<Earnings::Client>{
        client("NOK", 1'000'000'000'000), client("NOK", -1), client("NOK", 1'000'000'000'001), client("nok"),
        client("US$"), client("EU1"), client("NOK", 1, 1'000'000'001), rated, longName};
    e.activeRepoCount = 99;
    e.limitDetails();
    ASSERT_EQ(e.perClient->size(), 4u);
    EXPECT_EQ(e.perClient->at(0).amount, 1'000'000'000'000);
    EXPECT_EQ(e.perClient->at(1).currency, "nok");
    EXPECT_EQ(e.perClient->at(2).currentHourlyRate, std::nullopt);
    EXPECT_EQ(e.perClient->at(3).name, std::string(79, 'n') + "…");
    EXPECT_EQ(e.activeRepoCount, 99);

    auto forty = base();
    forty.perClient = std::vector<Earnings::Client>(32, client("$$$"));
    for (int i = 0; i < 8; ++i) forty.perClient->push_back(client("NOK"));
    forty.limitDetails();
    ASSERT_TRUE(forty.perClient);
    EXPECT_TRUE(forty.perClient->empty()) << "later rows do not move up";

    auto active = base();
    active.activeRepos = std::vector<Earnings::ActiveRepo>{{"a", std::string(90, 'c'), "NOK", -1},
                                                           {std::string(90, 'r'), std::string(90, 'c'), "NOK", 1'000'000}};
    active.limitDetails();
    ASSERT_EQ(active.activeRepos->size(), 1u);
    EXPECT_EQ(active.activeRepos->at(0).name, std::string(79, 'r') + "…");
    EXPECT_EQ(active.activeRepos->at(0).clientName, std::string(79, 'c') + "…");
    auto emptyActive = base();
    emptyActive.activeRepos = std::vector<Earnings::ActiveRepo>{};
    emptyActive.limitDetails();
    EXPECT_EQ(emptyActive.activeRepos, std::vector<Earnings::ActiveRepo>{});
    auto none = base();
    none.limitDetails();
    EXPECT_EQ(none, base());
}

TEST(Earnings, RepositoryRule) {
    auto repo = [](std::map<std::string, double> amounts, double hours = 2) {
        return Earnings::Repo{"api", hours, std::move(amounts)};
    };
    std::map<std::string, double> ten;
    for (char c = 'A'; c < 'A' + 10; ++c) ten[std::string(3, c)] = 10;
    auto kept = Earnings::limited({repo(ten)});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].amounts.size(), 8u);
    EXPECT_EQ(kept[0].amounts.begin()->first, "AAA");
    EXPECT_EQ(kept[0].amounts.rbegin()->first, "HHH");

    std::map<std::string, double> upperAndLower;
    for (char c = 'A'; c < 'A' + 8; ++c) upperAndLower[std::string(3, c)] = 1;
    upperAndLower["aaa"] = 1;
    auto cased = Earnings::limited({repo(upperAndLower)});
    EXPECT_EQ(cased[0].amounts.count("aaa"), 0u);
    EXPECT_EQ(cased[0].amounts.size(), 8u);

    auto negativeFirst = ten;
    negativeFirst["AAA"] = -5;
    auto gap = Earnings::limited({repo(negativeFirst)});
    EXPECT_EQ(gap[0].amounts.size(), 7u);
    EXPECT_EQ(gap[0].amounts.count("III"), 0u) << "later codes do not move up";

    auto euro = Earnings::limited({repo({{"\u20AC", 5}}), repo({{"NOK", 1}}, 2'000'000'000)});
    ASSERT_EQ(euro.size(), 1u);
    EXPECT_TRUE(euro[0].amounts.empty());

    std::vector<Earnings::Repo> many(40, repo({{"NOK", 1}}));
    EXPECT_EQ(Earnings::limited(many).size(), 32u);

    auto e = base();
    e.perRepo = Earnings::Repositories{{repo({}, -1)}, {repo({}, -1)}};
    e.limitDetails();
    ASSERT_TRUE(e.perRepo);
    EXPECT_TRUE(e.perRepo->today.empty());
    EXPECT_TRUE(e.perRepo->week.empty());
}

}  // namespace
}  // namespace nuvik::test
