#include <chrono>
#include <filesystem>
#include <fstream>
#include <variant>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Parking/ParkingStore.hpp"
#include "Registry/RowFixtures.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::isoDate;
using testing::readFile;
using testing::row;
using testing::rowsOf;
using testing::TemporaryDirectory;

// A clock the test moves by hand.
struct ManualClock {
    Date now = isoDate("2026-12-17T10:00:00Z");
    ParkingStore::Clock function() {
        return [this] { return now; };
    }
};

struct ParkingFixture : ::testing::Test {
    TemporaryDirectory dir;
    std::filesystem::path file = std::filesystem::path(dir.path()) / "parking.json";
    ManualClock clock;

    ParkingStore store() { return ParkingStore(file, clock.function()); }
};

std::optional<WireError> wireError(const std::expected<void, SourceFailure>& result) {
    if (result) return std::nullopt;
    if (auto* e = std::get_if<WireError>(&result.error())) return *e;
    return std::nullopt;
}

TEST(ParkingFileLocation, StateDirectoryWinsOverParkingDirectory) {
    EXPECT_EQ(ParkingStore::fileLocation("/p", "/s"), std::filesystem::path("/s/parking.json"));
    EXPECT_EQ(ParkingStore::fileLocation("/p", std::nullopt), std::filesystem::path("/p/parking.json"));
    EXPECT_EQ(ParkingStore::fileLocation(std::nullopt, "/s"), std::filesystem::path("/s/parking.json"));
    EXPECT_EQ(ParkingStore::fileLocation(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(ParkingFixture, ParkWritesTheFileDecoratesAndSurvivesARestart) {
    auto parking = store();
    auto rows = rowsOf({row("tmux:a"), row("tmux:b")});
    ASSERT_TRUE(parking.park("tmux:a", std::nullopt, rows));
    EXPECT_EQ(readFile(file), R"({"tmux:a":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T10:00:00Z"}}})");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    clock.now += 5s;
    ASSERT_TRUE(parking.park("tmux:b", isoDate("2026-12-18T09:30:00Z"), rows));
    EXPECT_EQ(readFile(file),
              R"({"tmux:a":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T10:00:00Z"}},)"
              R"("tmux:b":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T10:00:05Z","until":"2026-12-18T09:30:00Z"}}})");

    auto restarted = store();
    EXPECT_EQ(restarted.parked(), parking.parked());

    auto merged = rowsOf({row("tmux:a"), row("tmux:b"), row("tmux:c")});
    merged["tmux:c"].capabilities = SessionCapabilities::sendText;
    restarted.decorate(merged, clock.now);
    for (const auto& [id, r] : merged) EXPECT_TRUE(r.capabilities.contains(SessionCapabilities::park)) << id;
    EXPECT_TRUE(merged["tmux:c"].capabilities.contains(SessionCapabilities::sendText));
    EXPECT_EQ(merged["tmux:a"].parking, (SessionParking{isoDate("2026-12-17T10:00:00Z"), std::nullopt}));
    EXPECT_EQ(merged["tmux:b"].parking,
              (SessionParking{isoDate("2026-12-17T10:00:05Z"), isoDate("2026-12-18T09:30:00Z")}));
    EXPECT_EQ(merged["tmux:c"].parking, std::nullopt);
}

TEST_F(ParkingFixture, UnparkRemovesTheEntryAndAnUnknownUnparkWritesNothing) {
    auto parking = store();
    auto rows = rowsOf({row("tmux:a")});
    ASSERT_TRUE(parking.park("tmux:a", std::nullopt, rows));
    EXPECT_TRUE(parking.unpark("tmux:a"));
    EXPECT_EQ(readFile(file), "{}");

    std::ofstream(file) << "marker";
    EXPECT_FALSE(parking.unpark("tmux:a"));
    EXPECT_FALSE(parking.unpark("tmux:never"));
    EXPECT_EQ(readFile(file), "marker");
}

TEST_F(ParkingFixture, ParkRefusalsInTheirOrderChangeNothing) {
    const Date now = clock.now;
    struct Case {
        const char* name;
        std::string id;
        SessionState state;
        std::optional<Date> until;
        std::optional<WireErrorCode> code;  // none: accepted (or unknown session)
        std::string message;
    };
    const std::string snooze = "Choose a snooze time within the next 30 days.";
    const std::string needs = "This session needs you. Answer it before parking it.";
    const Case cases[] = {
        {"until now", "tmux:a", SessionState::idle(), now, WireErrorCode::refused, snooze},
        {"until in the past", "tmux:a", SessionState::working(), now - 1h, WireErrorCode::refused, snooze},
        {"until past 30 days", "tmux:a", SessionState::idle(), now + 2'592'001s, WireErrorCode::refused, snooze},
        {"needs input", "tmux:a", SessionState::needsYou(NeedsYouReason::input), std::nullopt, WireErrorCode::refused,
         needs},
        {"needs permission and a bad until", "tmux:a", SessionState::needsYou(NeedsYouReason::permission), now,
         WireErrorCode::refused, needs},
        {"needs an answer", "tmux:a", SessionState::needsYou(NeedsYouReason::question), now + 1h,
         WireErrorCode::refused, needs},
        {"one second ahead", "tmux:a", SessionState::idle(), now + 1s, std::nullopt, ""},
        {"exactly 30 days ahead", "tmux:a", SessionState::done(), now + 2'592'000s, std::nullopt, ""},
        {"no end", "tmux:a", SessionState::unknown(), std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        auto parking = store();
        auto rows = rowsOf({row("tmux:a", c.state)});
        auto result = parking.park(c.id, c.until, rows);
        if (!c.code) {
            EXPECT_TRUE(result) << c.name;
            EXPECT_EQ(parking.parked().at(c.id).parking.until, c.until) << c.name;
            EXPECT_TRUE(std::filesystem::exists(file)) << c.name;
            continue;
        }
        auto error = wireError(result);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code, *c.code) << c.name;
        EXPECT_EQ(error->message, c.message) << c.name;
        EXPECT_TRUE(parking.parked().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }

    auto parking = store();
    auto rows = rowsOf({row("tmux:a", SessionState::needsYou(NeedsYouReason::input))});
    auto unknown = parking.park("tmux:gone", now + 1s - 1h, rows);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(std::get<SourceError>(unknown.error()), SourceError::unknownSession("tmux:gone"));
}

TEST_F(ParkingFixture, AThousandParkedRefuseANewSessionButNotAReparking) {
    std::map<std::string, SessionSummary> rows;
    std::string text = "{";
    for (int i = 0; i < 1001; ++i) {
        auto id = "tmux:" + std::to_string(i);
        rows.emplace(id, row(id));
        if (i < 1000)
            text += (i ? ",\"" : "\"") + id + R"(":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T09:00:00Z"}})";
    }
    std::ofstream(file) << text << "}";
    auto parking = store();
    ASSERT_EQ(parking.parked().size(), 1000u);

    auto refused = wireError(parking.park("tmux:1000", std::nullopt, rows));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, WireErrorCode::tooLarge);
    EXPECT_EQ(refused->message, "Too many parked sessions. Unpark some first.");
    EXPECT_FALSE(parking.parked().contains("tmux:1000"));

    clock.now += 1min;
    ASSERT_TRUE(parking.park("tmux:7", clock.now + 1h, rows));
    EXPECT_EQ(parking.parked().at("tmux:7").parking, (SessionParking{clock.now, clock.now + 1h}));
    EXPECT_EQ(parking.parked().size(), 1000u);
}

TEST_F(ParkingFixture, ParkingEndsWhenTheSnoozePassesOrTheSessionNeedsTheUser) {
    auto parking = store();
    auto rows = rowsOf({row("tmux:snoozed"), row("tmux:open")});
    const Date until = clock.now + 60s;
    ASSERT_TRUE(parking.park("tmux:snoozed", until, rows));
    ASSERT_TRUE(parking.park("tmux:open", std::nullopt, rows));

    auto before = rowsOf({row("tmux:snoozed"), row("tmux:open")});
    parking.decorate(before, until - 1s);
    EXPECT_TRUE(before["tmux:snoozed"].parking);
    EXPECT_TRUE(before["tmux:open"].parking);

    auto after = rowsOf({row("tmux:snoozed"), row("tmux:open", SessionState::needsYou(NeedsYouReason::question))});
    parking.decorate(after, until);
    EXPECT_EQ(after["tmux:snoozed"].parking, std::nullopt);
    EXPECT_EQ(after["tmux:open"].parking, std::nullopt);
    EXPECT_TRUE(parking.parked().empty());
    EXPECT_EQ(readFile(file), "{}");

    // A parking the row already carries is the caller's to clear.
    auto carried = rowsOf({row("tmux:x")});
    carried["tmux:x"].parking = SessionParking{until, std::nullopt};
    parking.decorate(carried, until);
    EXPECT_EQ(carried["tmux:x"].parking, (SessionParking{until, std::nullopt}));
}

TEST_F(ParkingFixture, AFailureEndsOnlyAParkingThatBeganHealthy) {
    auto parking = store();
    auto rows = rowsOf({row("tmux:broken", SessionState::failed()), row("tmux:healthy", SessionState::working())});
    ASSERT_TRUE(parking.park("tmux:broken", std::nullopt, rows));
    ASSERT_TRUE(parking.park("tmux:healthy", std::nullopt, rows));
    EXPECT_TRUE(parking.parked().at("tmux:broken").parkedWhileFailed);
    EXPECT_FALSE(parking.parked().at("tmux:healthy").parkedWhileFailed);
    const std::string saved = readFile(file);

    // Still failed: still parked, nothing to save.
    auto stillFailed = rowsOf({row("tmux:broken", SessionState::failed()), row("tmux:healthy")});
    parking.decorate(stillFailed, clock.now);
    EXPECT_TRUE(stillFailed["tmux:broken"].parking);
    EXPECT_EQ(readFile(file), saved);

    // Recovered: the flag drops and is saved; the healthy one fails and is unparked.
    auto recovered = rowsOf({row("tmux:broken", SessionState::idle()), row("tmux:healthy", SessionState::failed())});
    parking.decorate(recovered, clock.now);
    EXPECT_TRUE(recovered["tmux:broken"].parking);
    EXPECT_EQ(recovered["tmux:healthy"].parking, std::nullopt);
    EXPECT_EQ(readFile(file), R"({"tmux:broken":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T10:00:00Z"}}})");

    auto failsAgain = rowsOf({row("tmux:broken", SessionState::failed())});
    parking.decorate(failsAgain, clock.now);
    EXPECT_EQ(failsAgain["tmux:broken"].parking, std::nullopt);
    EXPECT_TRUE(parking.parked().empty());
}

TEST_F(ParkingFixture, AMissingSessionIsForgottenOnlyAfterAWeek) {
    auto parking = store();
    auto rows = rowsOf({row("tmux:a"), row("tmux:other")});
    ASSERT_TRUE(parking.park("tmux:a", std::nullopt, rows));
    const std::string saved = readFile(file);
    const Date t0 = clock.now;

    auto without = rowsOf({row("tmux:other")});
    parking.decorate(without, t0);
    EXPECT_EQ(parking.missingSince().at("tmux:a"), t0);

    // Back on day 6: shown parked again and the mark goes.
    auto back = rowsOf({row("tmux:a")});
    parking.decorate(back, t0 + 24h * 6);
    EXPECT_TRUE(back["tmux:a"].parking);
    EXPECT_TRUE(parking.missingSince().empty());

    const Date t1 = t0 + 24h * 7;
    for (Date at : {t1, t1 + 604'800s}) {
        auto gone = rowsOf({row("tmux:other")});
        parking.decorate(gone, at);
        EXPECT_TRUE(parking.parked().contains("tmux:a"));
    }
    EXPECT_EQ(readFile(file), saved);
    auto gone = rowsOf({row("tmux:other")});
    parking.decorate(gone, t1 + 604'801s);
    EXPECT_TRUE(parking.parked().empty());
    EXPECT_TRUE(parking.missingSince().empty());
    EXPECT_EQ(readFile(file), "{}");
}

TEST_F(ParkingFixture, ABadEntryCostsOnlyItself) {
    std::ofstream(file) << R"({"tmux:a":{"parkedWhileFailed":true,"parking":{"since":"2026-12-17T09:00:00Z"}},)"
                           R"("tmux:bad":{"parking":{"since":"2026-12-17T09:00:00Z"}},)"
                           R"("tmux:date":{"parkedWhileFailed":false,"parking":{"since":"yesterday"}},)"
                           R"("tmux:c":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T09:00:00Z","until":"2026-12-20T00:00:00Z"}}})";
    auto parking = store();
    EXPECT_EQ(parking.parked().size(), 2u);
    EXPECT_TRUE(parking.parked().at("tmux:a").parkedWhileFailed);
    EXPECT_EQ(parking.parked().at("tmux:c").parking.until, isoDate("2026-12-20T00:00:00Z"));

    // The next change writes only what was understood.
    auto rows = rowsOf({row("tmux:a"), row("tmux:d")});
    ASSERT_TRUE(parking.park("tmux:d", std::nullopt, rows));
    EXPECT_EQ(readFile(file),
              R"({"tmux:a":{"parkedWhileFailed":true,"parking":{"since":"2026-12-17T09:00:00Z"}},)"
              R"("tmux:c":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T09:00:00Z","until":"2026-12-20T00:00:00Z"}},)"
              R"("tmux:d":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T10:00:00Z"}}})");
}

TEST_F(ParkingFixture, AFileThatIsNoObjectIsKeptAsideAndParkingStartsEmpty) {
    const char* texts[] = {"{\"tmux:a\": {\"parkedWhileFailed\": tr", "[1,2]", "", "\"text\""};
    const auto aside = std::filesystem::path(dir.path()) / "parking.json.corrupt";
    for (const char* text : texts) {
        std::filesystem::remove(aside);
        std::ofstream(file) << text;
        auto parking = store();
        EXPECT_TRUE(parking.parked().empty()) << text;
        EXPECT_FALSE(std::filesystem::exists(file)) << text;
        EXPECT_TRUE(std::filesystem::exists(aside)) << text;
        EXPECT_EQ(readFile(aside), text);

        auto rows = rowsOf({row("tmux:a")});
        ASSERT_TRUE(parking.park("tmux:a", std::nullopt, rows));
        EXPECT_EQ(readFile(aside), text);
        EXPECT_EQ(parking.parked().size(), 1u);
    }
}

TEST_F(ParkingFixture, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough) {
    const auto victim = std::filesystem::path(dir.path()) / "victim.json";
    const std::string original = R"({"tmux:a":{"parkedWhileFailed":false,"parking":{"since":"2026-12-17T09:00:00Z"}}})";
    std::ofstream(victim) << original;
    std::filesystem::create_symlink(victim, file);

    auto parking = store();
    EXPECT_TRUE(parking.parked().empty());
    auto rows = rowsOf({row("tmux:b")});
    ASSERT_TRUE(parking.park("tmux:b", std::nullopt, rows));
    EXPECT_EQ(readFile(victim), original);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_TRUE(parking.parked().contains("tmux:b"));
}

TEST(ParkingWithoutFile, KeepsParkingInMemory) {
    Date now = isoDate("2026-12-17T10:00:00Z");
    ParkingStore parking(std::nullopt, [&] { return now; });
    auto rows = rowsOf({row("tmux:a")});
    ASSERT_TRUE(parking.park("tmux:a", std::nullopt, rows));
    parking.decorate(rows, now);
    EXPECT_TRUE(rows["tmux:a"].parking);
    EXPECT_TRUE(parking.unpark("tmux:a"));
}

}  // namespace
}  // namespace nuvik::host
