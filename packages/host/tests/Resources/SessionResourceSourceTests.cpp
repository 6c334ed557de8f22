// The resource sampler service: sampling only while subscribed, what each
// subscriber receives, the port test, and the registry's process roots.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Registry/RegistryRig.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Resources/SessionResourceSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::IoPool;
using testing::ManualClock;

constexpr std::uint64_t ms = 1'000'000;

// A machine of a few processes whose CPU counters grow by 100 ms per read.
struct FakeMachine {
    std::atomic<std::uint64_t> reads{0};
    std::atomic<int> rootsAsked{0};
    std::atomic<std::int64_t> seconds{1'800'000'000};
    ResourceSampler::Roots roots{{"s:a", {100}}, {"s:b", {200}}};
    std::mutex mutex;

    SessionResourceSource::Kernel kernel() {
        SessionResourceSource::Kernel k;
        k.table = [] {
            ResourceSampler::Table table;
            table[100] = ProcessNode{100, 1, 1'000'000, false};
            table[200] = ProcessNode{200, 1, 1'000'000, false};
            return table;
        };
        k.read = [this](std::int32_t) {
            const auto n = ++reads;
            return ProcessReading::usage(n * 100 * ms, 0, 4096);
        };
        k.ports = [](std::int32_t pid) {
            if (pid != 100) return std::vector<ListeningPort>{};
            return std::vector<ListeningPort>{ListeningPort{3000, "127.0.0.1", "vite", pid}};
        };
        return k;
    }
    SessionResourceSource::Roots rootsOperation() {
        return [this]() -> boost::asio::awaitable<ResourceSampler::Roots> {
            ++rootsAsked;
            std::lock_guard lock(mutex);
            co_return roots;
        };
    }
    SessionResourceSource::Now now() {
        return [this] { return Date{} + std::chrono::seconds(seconds.load()); };
    }
};

struct SourceRig {
    IoPool pool;
    FakeMachine machine;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SessionResourceSource> source = SessionResourceSource::make(
        pool.executor(), 5s, machine.rootsOperation(), clock, machine.kernel(), machine.now());

    SessionResourceSubscription subscribe() {
        return pool.run([s = source]() { return s->subscribe(); });
    }
    void unsubscribe(UUID id) {
        pool.run([s = source, id]() { return s->unsubscribe(id); });
    }
    std::optional<SessionResources> next(const SessionResourceSubscription& subscription) {
        return pool.run([stream = subscription.stream]() { return stream->next(); });
    }
    bool sampling() {
        return pool.run([s = source]() { return s->isSampling(); });
    }
    std::optional<SessionResources> latest() {
        return pool.run([s = source]() { return s->latest(); });
    }
    bool advertising(std::int64_t port, std::optional<std::string> session) {
        return pool.run([s = source, port, session]() { return s->isAdvertising(port, session); });
    }
    // Lets the loop's next sample run.
    void tick() {
        // Only once the loop sleeps, so the interval is exactly 5 s.
        ASSERT_TRUE(testing::eventually([&] { return clock->sleeping() == 1; }));
        machine.seconds += 5;
        const int asked = machine.rootsAsked;
        clock->advance(5s);
        ASSERT_TRUE(testing::eventually([&] { return machine.rootsAsked > asked; }));
    }
};

TEST(SessionResourceSource, SamplesForSubscribersOnly) {
    SourceRig r;
    EXPECT_FALSE(r.sampling());
    auto first = r.subscribe();
    EXPECT_EQ(first.current, std::nullopt);
    // The first sample comes at once and has no CPU figures yet.
    auto sample = r.next(first);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->sessions.size(), 2u);
    EXPECT_EQ(sample->sessions.at("s:a").cpuPercent, std::nullopt);
    EXPECT_EQ(sample->sessions.at("s:a").processes, 1);
    EXPECT_EQ(sample->sessions.at("s:a").listeningPorts,
              (std::vector<ListeningPort>{ListeningPort{3000, "127.0.0.1", "vite", 100}}));

    r.tick();
    sample = r.next(first);
    ASSERT_TRUE(sample);
    // 200 ms more per process over the 5 s interval.
    EXPECT_EQ(sample->sessions.at("s:a").cpuPercent, 4.0);

    auto second = r.subscribe();
    EXPECT_EQ(second.current, r.latest());

    // A reader that falls behind finds only the newest sample.
    r.tick();
    r.tick();
    ASSERT_TRUE(testing::eventually([&] { return r.latest() && r.latest()->asOf == Date{} + std::chrono::seconds(r.machine.seconds.load()); }));
    sample = r.next(first);
    EXPECT_EQ(sample->asOf, Date{} + std::chrono::seconds(r.machine.seconds.load()));

    // Unknown ids change nothing; the last one leaving stops everything.
    r.unsubscribe(UUID::random());
    EXPECT_TRUE(r.sampling());
    r.unsubscribe(first.id);
    EXPECT_EQ(r.next(first), std::nullopt);
    EXPECT_TRUE(r.sampling());
    r.unsubscribe(second.id);
    EXPECT_FALSE(r.sampling());
    EXPECT_EQ(r.latest(), std::nullopt);

    // A later subscriber starts afresh.
    auto third = r.subscribe();
    EXPECT_EQ(third.current, std::nullopt);
    sample = r.next(third);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->sessions.at("s:a").cpuPercent, std::nullopt);
    r.unsubscribe(third.id);
}

TEST(SessionResourceSource, PortTestSamplesOnlyWhenItMust) {
    SourceRig r;
    EXPECT_TRUE(r.advertising(3000, "s:a"));
    EXPECT_TRUE(r.advertising(3000, std::nullopt));
    EXPECT_FALSE(r.advertising(3000, "s:b"));
    EXPECT_FALSE(r.advertising(3001, std::nullopt));
    EXPECT_FALSE(r.advertising(3000, "s:none"));
    // Without subscribers the samples of the test are not kept.
    EXPECT_FALSE(r.sampling());
    EXPECT_EQ(r.latest(), std::nullopt);
    EXPECT_EQ(r.machine.rootsAsked, 5);

    auto subscription = r.subscribe();
    ASSERT_TRUE(r.next(subscription));
    const int asked = r.machine.rootsAsked;
    // Found in the latest sample: no new one.
    EXPECT_TRUE(r.advertising(3000, "s:a"));
    EXPECT_EQ(r.machine.rootsAsked, asked);
    // Not found: a fresh sample, which the subscriber receives too.
    r.machine.seconds += 1;
    EXPECT_FALSE(r.advertising(4000, std::nullopt));
    EXPECT_EQ(r.machine.rootsAsked, asked + 1);
    auto sample = r.next(subscription);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->asOf, Date{} + std::chrono::seconds(r.machine.seconds.load()));
    r.unsubscribe(subscription.id);
}

TEST(SessionResourceSource, KeepsTheFirst500SessionsById) {
    SourceRig r;
    {
        std::lock_guard lock(r.machine.mutex);
        r.machine.roots.clear();
        for (int n = 0; n < 501; ++n) r.machine.roots[fmt::format("s:{:03}", n)] = {100};
    }
    auto subscription = r.subscribe();
    auto sample = r.next(subscription);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->sessions.size(), 500u);
    EXPECT_TRUE(sample->sessions.contains("s:499"));
    EXPECT_FALSE(sample->sessions.contains("s:500"));
    r.unsubscribe(subscription.id);
}

// Roots as sources report them, for the sessions the registry publishes.
class RootedSource final : public testing::TestSource {
public:
    RootedSource(std::string id, std::vector<SessionSummary> rows, std::map<std::string, std::vector<std::int32_t>> roots)
        : TestSource(std::move(id), std::move(rows)), roots_(std::move(roots)) {}
    boost::asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> processRoots() override { co_return roots_; }

private:
    std::map<std::string, std::vector<std::int32_t>> roots_;
};

TEST(SessionRegistry, ProcessRootsOfPublishedSessions) {
    testing::RegistryRig rig;
    auto first = std::make_shared<RootedSource>(
        "t", std::vector<SessionSummary>{testing::sourceRow("a"), testing::sourceRow("t:b"), testing::sourceRow("c")},
        std::map<std::string, std::vector<std::int32_t>>{
            {"a", {10, 11}}, {"t:b", {12}}, {"c", {}}, {"ghost", {13}}});
    auto second = std::make_shared<RootedSource>("u", std::vector<SessionSummary>{testing::sourceRow("a")},
                                                 std::map<std::string, std::vector<std::int32_t>>{{"a", {20}}});
    for (auto source : {first, second}) rig.pool.run([r = rig.registry, source]() { return r->register_(source); });
    rig.add("plain", {testing::sourceRow("x")});
    rig.refreshAll();
    auto roots = rig.pool.run([r = rig.registry]() { return r->processRoots(); });
    EXPECT_EQ(roots, (std::map<std::string, std::vector<std::int32_t>>{
                         {"t:a", {10, 11}}, {"t:b", {12}}, {"u:a", {20}}}));
}

}  // namespace
}  // namespace nuvik::host
