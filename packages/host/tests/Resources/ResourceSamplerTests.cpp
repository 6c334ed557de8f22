// The sampler on recorded process lists: what each sample counts, and how
// CPU counters become the CPU used between samples.
#include <gtest/gtest.h>

#include "Resources/ResourceSampler.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using Instant = ResourceSampler::Instant;

constexpr std::uint64_t ms = 1'000'000;        // nanoseconds
constexpr std::uint64_t second = 1'000'000;    // microseconds of wall time

// One recorded moment of the machine.
struct Moment {
    ResourceSampler::Table table;
    std::map<std::int32_t, ProcessReading> readings;
    std::map<std::int32_t, std::vector<ListeningPort>> ports;

    void process(std::int32_t pid, std::int32_t parent, std::uint64_t start, ProcessReading reading,
                 bool zombie = false) {
        table[pid] = ProcessNode{pid, parent, start, zombie};
        readings[pid] = reading;
    }
};

struct Recorder {
    ResourceSampler sampler;
    std::vector<std::int32_t> reads, scans;

    ResourceSampler::Usage sample(const Moment& moment, const ResourceSampler::Roots& roots, std::uint64_t wall,
                                  Instant instant, Instant budget = 150ms,
                                  ResourceSampler::Clock clock = [] { return Instant{}; }) {
        return sampler.sample(
            moment.table, roots, wall, instant,
            [&](std::int32_t pid) {
                reads.push_back(pid);
                auto found = moment.readings.find(pid);
                return found == moment.readings.end() ? ProcessReading::gone() : found->second;
            },
            [&](std::int32_t pid) {
                scans.push_back(pid);
                auto found = moment.ports.find(pid);
                return found == moment.ports.end() ? std::vector<ListeningPort>{} : found->second;
            },
            budget, clock);
    }
};

ProcessReading usage(std::uint64_t cpu, std::uint64_t children = 0, std::uint64_t memory = 0) {
    return ProcessReading::usage(cpu, children, memory);
}

TEST(ResourceSampler, FirstSampleCountsWithoutCPU) {
    Moment m;
    m.process(100, 1, 10 * second, usage(5 * ms, 0, 1000));
    m.process(101, 100, 11 * second, usage(1 * ms, 0, 500));
    m.process(102, 100, 11 * second, ProcessReading::unreadable());
    m.process(103, 100, 11 * second, ProcessReading::gone());
    m.process(104, 100, 11 * second, usage(1 * ms, 0, 7), true);  // a zombie
    m.ports[101] = {ListeningPort{3000, "127.0.0.1", "node", 101}, ListeningPort{8080, "192.168.1.5", "node", 101}};
    Recorder r;
    auto result = r.sample(m, {{"s", {100}}}, 20 * second, 1s);
    ASSERT_EQ(result.size(), 1u);
    const auto& s = result.at("s");
    EXPECT_EQ(s.cpuPercent, std::nullopt);
    EXPECT_EQ(s.memoryBytes, 1500u);
    EXPECT_EQ(s.processes, 3);
    EXPECT_EQ(s.unreadable, 1);
    ASSERT_TRUE(s.listeningPorts);
    EXPECT_EQ(*s.listeningPorts, (std::vector<ListeningPort>{ListeningPort{3000, "127.0.0.1", "node", 101}}));
    // The zombie is neither read nor scanned; the unreadable one not scanned.
    std::sort(r.reads.begin(), r.reads.end());
    EXPECT_EQ(r.reads, (std::vector<std::int32_t>{100, 101, 102, 103}));
    std::sort(r.scans.begin(), r.scans.end());
    EXPECT_EQ(r.scans, (std::vector<std::int32_t>{100, 101}));
}

TEST(ResourceSampler, CPUOverTheIntervalRoundsHalvesAwayFromZero) {
    struct Case {
        std::uint64_t used;
        std::optional<double> percent;
    } cases[] = {{1'500'000, 0.2}, {1'400'000, 0.1}, {0, 0.0}, {1'000'000'000, 100.0}, {2'500'000'000, 250.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        Moment before, after;
        before.process(100, 1, 10 * second, usage(50 * ms));
        after.process(100, 1, 10 * second, usage(50 * ms + c.used));
        Recorder r;
        r.sample(before, {{"s", {100}}}, 20 * second, 1s);
        auto result = r.sample(after, {{"s", {100}}}, 21 * second, 2s);
        EXPECT_EQ(result.at("s").cpuPercent, c.percent);
    }
}

TEST(ResourceSampler, NewProcessesCountWholeAndUnmeasuredOnesNothing) {
    Moment before, after;
    before.process(100, 1, 10 * second, usage(10 * ms));
    before.process(101, 100, 11 * second, ProcessReading::unreadable());
    after.process(100, 1, 10 * second, usage(10 * ms));
    // Existed before but could not be measured: its past time is not this interval's.
    after.process(101, 100, 11 * second, usage(300 * ms, 0));
    // Started after the previous sample: everything it used is new.
    after.process(102, 100, 25 * second, usage(40 * ms, 20 * ms));
    Recorder r;
    r.sample(before, {{"s", {100}}}, 20 * second, 1s);
    auto result = r.sample(after, {{"s", {100}}, {"late", {102}}}, 30 * second, 11s);
    // 60 ms over 10 s.
    EXPECT_EQ(result.at("s").cpuPercent, 0.6);
    // A session new in this sample has no figure yet, however its processes did.
    EXPECT_EQ(result.at("late").cpuPercent, std::nullopt);
    EXPECT_EQ(result.at("late").processes, 1);
}

TEST(ResourceSampler, AReapedChildsTimeIsNotCountedTwice) {
    Moment first, second_, third;
    first.process(100, 1, 10 * second, usage(10 * ms, 0));
    first.process(101, 100, 11 * second, usage(100 * ms, 0));
    // The child used 50 ms more, then exited and was reaped: the parent's
    // children counter takes over its 150 ms.
    second_.process(100, 1, 10 * second, usage(30 * ms, 150 * ms));
    // Its pid now belongs to another process.
    second_.process(101, 100, 21 * second + 1, usage(5 * ms, 0));
    third.process(100, 1, 10 * second, usage(30 * ms, 150 * ms));
    Recorder r;
    r.sample(first, {{"s", {100}}}, 20 * second, 1s);
    auto result = r.sample(second_, {{"s", {100}}}, 30 * second, 2s);
    // Parent 20 ms of its own, the child's last 50 ms (its first 100 ms were
    // counted while it ran), and the new process's 5 ms.
    EXPECT_EQ(result.at("s").cpuPercent, 7.5);
    result = r.sample(third, {{"s", {100}}}, 40 * second, 3s);
    EXPECT_EQ(result.at("s").cpuPercent, 0.0);
}

TEST(ResourceSampler, ZombiesWaitToBeReapedBeforeTheirTimeMoves) {
    Moment first, zombie, reaped;
    first.process(100, 1, 10 * second, usage(0, 0));
    first.process(101, 100, 11 * second, usage(100 * ms, 0, 4096));
    zombie.process(100, 1, 10 * second, usage(0, 0));
    zombie.process(101, 100, 11 * second, usage(120 * ms, 0, 4096), true);
    reaped.process(100, 1, 10 * second, usage(0, 120 * ms));
    Recorder r;
    r.sample(first, {{"s", {100}}}, 20 * second, 1s);
    auto result = r.sample(zombie, {{"s", {100}}}, 21 * second, 2s);
    EXPECT_EQ(result.at("s").processes, 1);
    EXPECT_EQ(result.at("s").memoryBytes, 0u);
    EXPECT_EQ(result.at("s").cpuPercent, 0.0);
    // Once reaped, the 100 ms already counted are taken off the parent's jump.
    result = r.sample(reaped, {{"s", {100}}}, 22 * second, 3s);
    EXPECT_EQ(result.at("s").cpuPercent, 2.0);
}

TEST(ResourceSampler, WalksEachTreeOnceWithinItsCap) {
    Moment m;
    m.process(100, 1, 10 * second, usage(0, 0, 1));
    for (std::int32_t pid = 1000; pid < 6000; ++pid) m.process(pid, 100, 11 * second, usage(0, 0, 1));
    m.process(200, 1, 10 * second, usage(0, 0, 1));
    m.process(201, 200, 10 * second, usage(0, 0, 1));
    m.process(1, 0, 1 * second, usage(0, 0, 1));
    Recorder r;
    auto result = r.sample(m, {{"big", {100}}, {"twice", {200, 201, 200}}, {"init", {1, 0, -4}}, {"both", {200, 100}}},
                           20 * second, 1s);
    EXPECT_EQ(result.at("big").processes, 4096);
    EXPECT_EQ(result.at("twice").processes, 2);
    EXPECT_EQ(result.at("init").processes, 0);
    EXPECT_EQ(result.at("init").listeningPorts, std::nullopt);
    EXPECT_EQ(result.at("both").processes, 4096);
    // Shared processes are read once per sample.
    std::set<std::int32_t> distinct(r.reads.begin(), r.reads.end());
    EXPECT_EQ(distinct.size(), r.reads.size());
}

TEST(ResourceSampler, NoIntervalNoFigureAndAnEmptyListNothing) {
    Moment m;
    m.process(100, 1, 10 * second, usage(10 * ms));
    Recorder r;
    r.sample(m, {{"s", {100}}}, 20 * second, 5s);
    auto same = r.sample(m, {{"s", {100}}}, 20 * second, 5s);
    EXPECT_EQ(same.at("s").cpuPercent, std::nullopt);
    // A list that cannot be read: nothing is counted, and what was seen is gone.
    auto empty = r.sample(Moment{}, {{"s", {100}}}, 21 * second, 6s);
    EXPECT_EQ(empty.at("s").processes, 0);
    EXPECT_EQ(empty.at("s").cpuPercent, 0.0);
    Moment later;
    later.process(100, 1, 10 * second, usage(500 * ms));
    auto after = r.sample(later, {{"s", {100}}}, 22 * second, 7s);
    EXPECT_EQ(after.at("s").cpuPercent, 0.0);
}

TEST(ResourceSampler, PortScansStopWhenTheBudgetIsSpent) {
    Moment m;
    for (std::int32_t pid = 100; pid < 110; ++pid) {
        m.process(pid, pid == 100 ? 1 : 100, 10 * second, usage(0));
        m.ports[pid] = {ListeningPort{3000 + pid, "127.0.0.1", "dev", pid}};
    }
    Recorder r;
    // Every look at the clock takes 40 ms: the 150 ms budget covers the first scans only.
    auto now = std::make_shared<Instant>(0);
    auto result = r.sample(m, {{"s", {100}}}, 20 * second, 1s, 150ms, [now] { return *now += 40ms; });
    EXPECT_EQ(result.at("s").processes, 10);
    EXPECT_EQ(r.scans.size(), 3u);
    ASSERT_TRUE(result.at("s").listeningPorts);
    EXPECT_EQ(result.at("s").listeningPorts->size(), 3u);
}

}  // namespace
}  // namespace nuvik::host
