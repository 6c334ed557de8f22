// The session-resources side stream: only for clients that ask, fitted to
// the frame limit, and the sampler runs only while somebody listens.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Connection/NegotiatedClient.hpp"
#include "Resources/SessionResourceSource.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::ConnectionRig;
using testing::NegotiatedClient;

std::size_t frameBytes(const SessionResources& resources) {
    return ClientConnection::encode(serverframe::sessionResources{resources})->size();
}

SessionResourceUsage withPorts(int count) {
    SessionResourceUsage usage;
    usage.memoryBytes = 1024;
    usage.processes = 2;
    std::vector<ListeningPort> ports;
    for (int n = 0; n < count; ++n) ports.push_back(ListeningPort{3000 + n, "127.0.0.1", "vite", 100});
    usage.listeningPorts = ports;
    return usage;
}

// A sample whose frame is exactly `bytes` long, padded by one long session id.
SessionResources sampleOf(std::size_t bytes) {
    SessionResources resources;
    resources.asOf = Date{} + std::chrono::seconds(1'800'000'000);
    resources.sessions["s:ports"] = withPorts(3);
    resources.sessions["s:pad"] = SessionResourceUsage{};
    const std::size_t base = frameBytes(resources);
    auto pad = resources.sessions.extract("s:pad");
    pad.key() = "s:pad" + std::string(bytes - base, 'x');
    resources.sessions.insert(std::move(pad));
    return resources;
}

TEST(ClientConnectionResources, FittingDropsPortsOnlyPastTheLimit) {
    const std::size_t limit = ClientConnection::maxMessageBytes;
    auto exact = sampleOf(limit);
    ASSERT_EQ(frameBytes(exact), limit);
    EXPECT_EQ(ClientConnection::fittedResources(exact, limit), exact);

    auto over = sampleOf(limit + 1);
    ASSERT_EQ(frameBytes(over), limit + 1);
    auto fitted = ClientConnection::fittedResources(over, limit);
    ASSERT_EQ(fitted.sessions.size(), 2u);
    for (const auto& [id, usage] : fitted.sessions) {
        EXPECT_EQ(usage.listeningPorts, std::nullopt) << id;
        auto expected = over.sessions.at(id);
        expected.listeningPorts.reset();
        EXPECT_EQ(usage, expected);
    }
    EXPECT_LE(frameBytes(fitted), limit);
}

TEST(ClientConnectionResources, ASampleTooLargeEvenWithoutPortsIsNeverSentWhole) {
    SessionResources resources;
    for (int n = 0; n < 400; ++n)
        resources.sessions[fmt::format("s:{:03}:{}", n, std::string(1000, 'x'))] = SessionResourceUsage{};
    ASSERT_GT(frameBytes(resources), ClientConnection::maxMessageBytes);
    auto fitted = ClientConnection::fittedResources(resources, ClientConnection::maxMessageBytes);
    EXPECT_LE(frameBytes(fitted), ClientConnection::maxMessageBytes);
    EXPECT_GT(fitted.sessions.size(), 200u);
    for (const auto& [id, usage] : fitted.sessions) EXPECT_TRUE(resources.sessions.contains(id));
}

struct ResourceRig {
    ConnectionRig rig;
    std::atomic<int> samples{0};
    std::shared_ptr<SessionResourceSource> source;

    ResourceRig() {
        rig.pair("dev-1");
        SessionResourceSource::Kernel kernel;
        kernel.table = [] {
            ResourceSampler::Table table;
            table[100] = ProcessNode{100, 1, 1'000'000, false};
            return table;
        };
        kernel.read = [](std::int32_t) { return ProcessReading::usage(0, 0, 4096); };
        kernel.ports = [](std::int32_t pid) {
            return std::vector<ListeningPort>{ListeningPort{5173, "127.0.0.1", "vite", pid}};
        };
        source = SessionResourceSource::make(
            rig.pool.executor(), 5s,
            [this]() -> boost::asio::awaitable<ResourceSampler::Roots> {
                ++samples;
                co_return ResourceSampler::Roots{{"s:a", {100}}};
            },
            rig.clock, std::move(kernel));
        rig.extend = [s = source](ConnectionServices& services) { services.resources = s; };
    }
    Hello hello(std::optional<bool> wants) {
        auto made = rig.hello("dev-1");
        made.wantsResources = wants;
        return made;
    }
    bool sampling() {
        return rig.pool.run([s = source]() { return s->isSampling(); });
    }
};

std::vector<SessionResources> resourceFrames(const std::vector<ServerFrame>& frames) {
    std::vector<SessionResources> out;
    for (const auto& frame : frames)
        if (const auto* r = std::get_if<serverframe::sessionResources>(&frame)) out.push_back(r->_0);
    return out;
}

TEST(ClientConnectionResources, OnlyClientsThatAskGetSamples) {
    ResourceRig r;
    for (std::optional<bool> wants : {std::optional<bool>{}, std::optional<bool>{false}}) {
        NegotiatedClient client(r.rig, r.hello(wants));
        client.exchange(std::vector<ClientFrame>{});
        EXPECT_FALSE(r.sampling());
        EXPECT_TRUE(resourceFrames(client.socket().frames()).empty());
    }

    {
        NegotiatedClient client(r.rig, r.hello(true));
        // The first sample arrives without waiting for the interval.
        ASSERT_TRUE(testing::eventually([&] { return !resourceFrames(client.socket().frames()).empty(); }));
        auto sample = resourceFrames(client.socket().frames()).front();
        EXPECT_EQ(sample.sessions.at("s:a").processes, 1);
        EXPECT_EQ(sample.sessions.at("s:a").listeningPorts,
                  (std::vector<ListeningPort>{ListeningPort{5173, "127.0.0.1", "vite", 100}}));
        EXPECT_TRUE(r.sampling());

        // A second client gets the latest sample at once.
        NegotiatedClient second(r.rig, r.hello(true));
        auto first = resourceFrames(second.first());
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.front(), sample);
        second.close();
        EXPECT_TRUE(r.sampling());
    }
    // The last one leaving stops the sampler.
    EXPECT_FALSE(r.sampling());
    const int taken = r.samples;
    r.rig.clock->advance(30s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.samples, taken);
}

}  // namespace
}  // namespace nuvik::host
