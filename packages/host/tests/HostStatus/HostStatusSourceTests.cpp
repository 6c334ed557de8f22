#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "HostStatus/HostPowerReader.hpp"
#include "HostStatus/HostStatusSource.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::eventually;
using testing::IoPool;
using testing::ManualClock;
using testing::TemporaryDirectory;

// A power-supply folder as the kernel shows it: one folder per supply with
// one small file per attribute.
void supply(const fs::path& root, const std::string& name, const std::map<std::string, std::string>& attributes) {
    fs::create_directories(root / name);
    for (const auto& [key, value] : attributes) std::ofstream(root / name / key) << value << "\n";
}

TEST(HostPowerReader, ReadsMainsBatteryAndCharging) {
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> supplies;
        std::optional<HostPower> expected;
    };
    const std::vector<Case> cases{
        {"laptop on mains, charging",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "85"}, {"status", "Charging"}}}},
         HostPower{true, 85, true}},
        {"laptop on battery",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "40"}, {"status", "Discharging"}}}},
         HostPower{false, 40, false}},
        {"desktop: mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, HostPower{true, std::nullopt, std::nullopt}},
        {"no supply at all is a desktop", {}, HostPower{true, std::nullopt, std::nullopt}},
        {"full battery on mains is not charging",
         {{"ADP1", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "100"}, {"status", "Full"}}}},
         HostPower{true, 100, false}},
        {"a capacity over 100 gives no percentage but keeps charging",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "150"}, {"status", "Charging"}}}},
         HostPower{true, std::nullopt, true}},
        {"no mains entry: the battery's status tells",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "12"}, {"status", "Discharging"}}}},
         HostPower{false, 12, false}},
        {"a mouse battery is no internal battery",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}, {"status", "Discharging"}}}},
         HostPower{true, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        TemporaryDirectory dir;
        fs::path root = fs::path(dir.path()) / "power_supply";
        fs::create_directories(root);
        for (const auto& [name, attributes] : c.supplies) supply(root, name, attributes);
        EXPECT_EQ(HostPowerReader::read(root), c.expected) << c.label;
    }
    TemporaryDirectory dir;
    EXPECT_EQ(HostPowerReader::read(fs::path(dir.path()) / "missing"), std::nullopt);
}

// Readings the test sets, counted as they are taken.
struct ScriptedPower {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::optional<HostPower>> next = std::make_shared<std::optional<HostPower>>();
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    void set(std::optional<HostPower> power) {
        std::lock_guard lock(*mutex);
        *next = power;
    }
    HostStatusSource::PowerReader reader() const {
        return [mutex = mutex, next = next, reads = reads]() -> asio::awaitable<std::optional<HostPower>> {
            std::optional<HostPower> power;
            {
                std::lock_guard lock(*mutex);
                power = *next;
            }
            ++*reads;
            co_return power;
        };
    }
};

struct StatusRig {
    IoPool pool;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScriptedPower power;
    std::shared_ptr<std::atomic<int>> seconds = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<HostStatusSource> source = HostStatusSource::make(
        pool.executor(), "Studio", std::chrono::seconds(60), clock, power.reader(),
        [seconds = seconds] { return *DateCoding::parse("2026-01-05T09:30:00Z") + std::chrono::seconds(seconds->load()); });

    ~StatusRig() {
        pool.run([s = source]() { return s->stop(); });
    }
    HostStatusSubscription subscribe() {
        return pool.run([s = source]() { return s->subscribe(); });
    }
    // What the stream holds now, without waiting for more.
    std::vector<HostStatus> drain(const HostStatusSubscription& subscription) {
        std::vector<HostStatus> out;
        while (auto status = subscription.stream->tryNext()) out.push_back(*status);
        return out;
    }
    HostStatus latest() {
        return pool.run([s = source]() { return s->latest(); });
    }
};

TEST(HostStatusSource, SubscribersGetTheCurrentRecordThenOnlyChanges) {
    StatusRig rig;
    auto first = rig.subscribe();
    EXPECT_EQ(first.current.hostName, "Studio");
    EXPECT_FALSE(first.current.power);
    EXPECT_FALSE(first.current.keepAwakeActive);
    EXPECT_TRUE(rig.drain(first).empty()) << "the current record is not put into the stream";

    // Absent to false is a change; the same report again is none.
    rig.pool.run([s = rig.source]() { return s->setKeepAwakeActive(false); });
    rig.pool.run([s = rig.source]() { return s->setKeepAwakeActive(false); });
    auto sent = rig.drain(first);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].keepAwakeActive, false);

    rig.pool.run([s = rig.source]() { return s->setHostName("Studio"); });
    EXPECT_TRUE(rig.drain(first).empty()) << "the current name again sends nothing";
    rig.pool.run([s = rig.source]() { return s->setHostName("Desk"); });
    sent = rig.drain(first);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].hostName, "Desk");
    EXPECT_EQ(sent[0].keepAwakeActive, false) << "the other facts are carried over";

    // Only while the name is still the one given.
    rig.pool.run([s = rig.source]() { return s->setHostName("Resolved", "Studio"); });
    EXPECT_TRUE(rig.drain(first).empty());
    rig.pool.run([s = rig.source]() { return s->setHostName("Resolved", "Desk"); });
    EXPECT_EQ(rig.latest().hostName, "Resolved");
    EXPECT_EQ(rig.drain(first).size(), 1u);

    auto second = rig.subscribe();
    EXPECT_EQ(second.current.hostName, "Resolved");
    rig.pool.run([s = rig.source, id = first.id]() { return s->unsubscribe(id); });
    rig.pool.run([s = rig.source]() { return s->setKeepAwakeActive(true); });
    EXPECT_EQ(rig.drain(second).size(), 1u);
    EXPECT_TRUE(rig.drain(first).empty()) << "an unsubscribed stream has ended";
}

TEST(HostStatusSource, PollsAtOnceThenEachIntervalAndSendsOnlyChangedReadings) {
    StatusRig rig;
    rig.power.set(HostPower{true, 80, true});
    auto subscription = rig.subscribe();
    rig.pool.run([s = rig.source]() { return s->start(); });
    rig.pool.run([s = rig.source]() { return s->start(); });  // a second start adds no loop
    ASSERT_TRUE(eventually([&] { return rig.power.reads->load() == 1 && rig.clock->sleeping() == 1; }));
    auto sent = rig.drain(subscription);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].power, (HostPower{true, 80, true}));

    // The same reading moves asOf on but sends nothing.
    const Date before = rig.latest().asOf;
    *rig.seconds = 60;
    rig.clock->advance(std::chrono::seconds(59));
    EXPECT_EQ(rig.power.reads->load(), 1) << "not before the interval";
    rig.clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return rig.power.reads->load() == 2 && rig.clock->sleeping() == 1; }));
    EXPECT_TRUE(rig.drain(subscription).empty());
    EXPECT_GT(rig.latest().asOf, before);

    // A failed reading drops the power once.
    rig.power.set(std::nullopt);
    rig.clock->advance(std::chrono::seconds(60));
    ASSERT_TRUE(eventually([&] { return rig.power.reads->load() == 3 && rig.clock->sleeping() == 1; }));
    sent = rig.drain(subscription);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].power);

    // Stop ends polling and the streams.
    rig.pool.run([s = rig.source]() { return s->stop(); });
    rig.clock->advance(std::chrono::seconds(600));
    EXPECT_TRUE(eventually([&] { return rig.clock->sleeping() == 0; }));
    EXPECT_EQ(rig.power.reads->load(), 3);
    auto ended = rig.pool.run([stream = subscription.stream]() { return stream->next(); });
    EXPECT_FALSE(ended);
}

TEST(HostStatusSource, AReaderThatFallsBehindKeepsTheNewestTwo) {
    StatusRig rig;
    auto subscription = rig.subscribe();
    for (const char* name : {"a", "b", "c", "d"}) rig.pool.run([s = rig.source, name]() { return s->setHostName(name); });
    auto sent = rig.drain(subscription);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].hostName, "c");
    EXPECT_EQ(sent[1].hostName, "d");
}

}  // namespace
}  // namespace nuvik::host
