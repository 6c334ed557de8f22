#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "CommandLine/Serve.hpp"
#include "Devices/DeviceStore.hpp"
#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Runtime/HostRuntime.hpp"
#include "Serve/RestartSignal.hpp"
#include "Serve/OpenSockets.hpp"
#include "Serve/ServerListeners.hpp"
#include "Server/HostServer.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EventLog;
using testing::IoPool;
using testing::TemporaryDirectory;

struct FakeRegistry : SessionRegistry {
    EventLog& log;
    FakeRegistry(EventLog& l, asio::any_io_executor ex) : SessionRegistry(std::move(ex), {}), log(l) {}
    asio::awaitable<void> use(std::shared_ptr<PullRequestProvider>) override { log.add("registry.use"); co_return; }
    asio::awaitable<void> start() override { log.add("registry.start"); co_return; }
    asio::awaitable<void> stop() override { log.add("registry.stop"); co_return; }
};
// The real store on a devices file with a pending key deletion: the key
// store's removal shows when recovery ran.
struct LoggedKeys : DevicePreviewKeys {
    EventLog& log;
    explicit LoggedKeys(EventLog& l) : log(l) {}
    std::expected<std::optional<Bytes>, DeviceStoreError> read(std::string_view) override {
        return std::optional<Bytes>{};
    }
    std::expected<void, DeviceStoreError> insertIfAbsent(const Bytes&, std::string_view) override { return {}; }
    std::expected<void, DeviceStoreError> remove(std::string_view device) override {
        log.add("keys.remove " + std::string(device));
        return {};
    }
};
struct FakeBroker : PermissionBroker {
    EventLog& log;
    FakeBroker(EventLog& l, asio::any_io_executor ex)
        : PermissionBroker(std::move(ex), defaultTimeout, std::make_shared<ContinuousClock>()), log(l) {}
    asio::awaitable<void> shutdown() override { log.add("broker.shutdown"); co_return; }
};
struct FakeFollower : RegistryFollower {
    EventLog& log;
    std::string name;
    FakeFollower(EventLog& l, std::string n) : log(l), name(std::move(n)) {}
    asio::awaitable<void> start(std::shared_ptr<SessionRegistry>) override { log.add(name + ".start"); co_return; }
    asio::awaitable<void> stop() override { log.add(name + ".stop"); co_return; }
};
struct FakePoller : HostStatusPoller {
    EventLog& log;
    std::string name;
    FakePoller(EventLog& l, std::string n) : log(l), name(std::move(n)) {}
    asio::awaitable<void> start() override { log.add(name + ".start"); co_return; }
    asio::awaitable<void> stop() override { log.add(name + ".stop"); co_return; }
    asio::awaitable<void> setHostName(std::string, std::string) override { co_return; }
};
struct FakeRepos : RepoCatalogSource {
    EventLog& log;
    FakeRepos(EventLog& l, asio::any_io_executor ex)
        : RepoCatalogSource(std::move(ex), defaultPollInterval,
                            [](Date now) -> asio::awaitable<RepoCatalogReading> { co_return RepoCatalogReading{{{}, now}, {}}; }),
          log(l) {}
    asio::awaitable<void> start() override { log.add("repos.start"); co_return; }
    asio::awaitable<void> stop() override { log.add("repos.stop"); co_return; }
};
struct FakeLimits : UsageLimitsSource {
    EventLog& log;
    std::function<asio::awaitable<bool>()> needsActive;
    std::function<asio::awaitable<void>()> onReading;
    explicit FakeLimits(EventLog& l) : log(l) {}
    asio::awaitable<void> start() override { log.add("limits.start"); co_return; }
    asio::awaitable<void> stop() override { log.add("limits.stop"); co_return; }
    void setNeedsActivePolling(std::function<asio::awaitable<bool>()> c) override { needsActive = std::move(c); }
    void setOnReading(std::function<asio::awaitable<void>()> a) override { onReading = std::move(a); }
};
struct FakeLimitPush : UsageLimitNotifier {
    bool on = true;
    bool enabled() const override { return on; }
    asio::awaitable<void> handleLatest() override { co_return; }
};
struct FakeAttachments : AttachmentPurger {
    std::atomic<int> purges{0};
    asio::awaitable<int> purge() override { ++purges; co_return 0; }
};
struct FakeServer : ServerFront {
    EventLog& log;
    ServerListeners listenersValue;
    OpenSockets socketsValue;
    std::shared_ptr<FakeFollower> scheduler;
    std::vector<int> failPorts;
    FakeServer(EventLog& l, asio::any_io_executor ex)
        : log(l), socketsValue(ex), scheduler(std::make_shared<FakeFollower>(l, "automations")) {}
    asio::awaitable<void> serve(int port, OnRunning onRunning) override {
        log.add("server.serve " + std::to_string(port));
        if (std::find(failPorts.begin(), failPorts.end(), port) != failPorts.end())
            throw boost::system::system_error(make_error_code(boost::system::errc::address_in_use));
        co_await onRunning(port == 0 ? 50000 : port);
    }
    ServerListeners& listeners() override {
        log.add("server.listeners.stop");
        return listenersValue;
    }
    OpenSockets& sockets() override {
        log.add("server.sockets.closeAll");
        return socketsValue;
    }
    std::shared_ptr<AutomationScheduler> automations() override { return scheduler; }
};

struct Composition {
    TemporaryDirectory dir;
    EventLog log;
    IoPool pool;
    HostConfig config;
    HostRuntime::Services services;
    std::shared_ptr<DeviceStore> devices;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>(log, pool.executor());
    std::shared_ptr<FakeLimits> limits = std::make_shared<FakeLimits>(log);
    std::shared_ptr<FakeAttachments> attachments = std::make_shared<FakeAttachments>();

    Composition() {
        std::filesystem::create_directories(dir.path() + "/devices");
        writeDevices(R"({"devices": [], "pendingKeyDeletes": ["dev-gone"]})");
        devices = std::make_shared<DeviceStore>(dir.path() + "/devices", std::nullopt, std::make_shared<LoggedKeys>(log));
        config.dataDirectory = std::filesystem::path(dir.path()) / "new" / "data";
        config.port = 47800;
        config.pushEnabled = true;
        services.devices = devices;
        services.broker = std::make_shared<FakeBroker>(log, pool.executor());
        services.registry = std::make_shared<FakeRegistry>(log, pool.executor());
        services.server = server;
        services.push = std::make_shared<FakeFollower>(log, "push");
        services.earnings = std::make_shared<FakePoller>(log, "earnings");
        services.hostStatus = std::make_shared<FakePoller>(log, "hostStatus");
        services.keepAwake = std::make_shared<FakeFollower>(log, "keepAwake");
        services.pullRequests = std::make_shared<PullRequestProvider>();
        services.today = std::make_shared<FakeFollower>(log, "today");
        services.limits = limits;
        services.limitPush = std::make_shared<FakeLimitPush>();
        services.repos = std::make_shared<FakeRepos>(log, pool.executor());
        services.attachments = attachments;
    }
    void writeDevices(const std::string& json) const {
        std::ofstream(dir.path() + "/devices/devices.json", std::ios::binary | std::ios::trunc) << json;
    }
    HostRuntime make() {
        auto runtime = HostRuntime::make(config, services, pool.executor());
        if (!runtime) throw std::runtime_error(runtime.error().message);
        return std::move(*runtime);
    }
};

TEST(HostRuntime, StartsEveryServiceInOrderThenServes) {
    Composition c;
    auto runtime = c.make();
    struct stat st{};
    ASSERT_EQ(::stat(c.config.dataDirectory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int runningPort = -1;
    c.pool.run([&]() { return runtime.run([&](int port) -> asio::awaitable<void> { runningPort = port; co_return; }); });
    EXPECT_EQ(runningPort, 47800);
    EXPECT_EQ(c.log.events(),
              (std::vector<std::string>{"keys.remove dev-gone", "registry.use", "registry.start", "keepAwake.start",
                                        "hostStatus.start", "push.start", "today.start", "limits.start",
                                        "earnings.start", "repos.start", "automations.start",
                                        "server.serve 47800"}));
    EXPECT_TRUE(c.limits->onReading);
    ASSERT_TRUE(c.limits->needsActive);
    EXPECT_TRUE(c.pool.run([&]() { return c.limits->needsActive(); }));
    EXPECT_TRUE(runtime.purgeTask->isRunning());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.attachments->purges, 1);

    // A second run keeps the one purge task.
    c.pool.run([&]() { return runtime.run([](int) -> asio::awaitable<void> { co_return; }); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.attachments->purges, 1);
    c.pool.run([&]() { return runtime.shutdown(); });
    EXPECT_FALSE(runtime.purgeTask->isRunning());
}

TEST(HostRuntime, QuickStopAndCompleteShutdownOrders) {
    Composition c;
    auto runtime = c.make();
    c.pool.run([&]() { return runtime.stop(); });
    EXPECT_EQ(c.log.events(), (std::vector<std::string>{"automations.stop", "keepAwake.stop", "server.listeners.stop",
                                                        "broker.shutdown", "server.sockets.closeAll"}));
    c.log.clear();
    c.pool.run([&]() { return runtime.shutdown(); });
    EXPECT_EQ(c.log.events(),
              (std::vector<std::string>{"automations.stop", "keepAwake.stop", "push.stop", "today.stop", "limits.stop",
                                        "repos.stop", "earnings.stop", "hostStatus.stop", "broker.shutdown",
                                        "registry.stop"}));
}

TEST(HostRuntime, PushNeedsItsSwitchAndLimitPushNeedsPushAndLimits) {
    Composition c;
    c.config.pushEnabled = false;
    auto off = c.make();
    EXPECT_FALSE(off.services.push);
    EXPECT_FALSE(off.services.limitPush);
    EXPECT_TRUE(off.services.limits);

    c.config.pushEnabled = true;
    c.services.limits.reset();
    auto noLimits = c.make();
    EXPECT_TRUE(noLimits.services.push);
    EXPECT_FALSE(noLimits.services.limitPush);

    // Without a limit notifier usage limits poll actively for nothing here.
    c.services.limits = c.limits;
    c.services.limitPush.reset();
    auto noNotifier = c.make();
    c.pool.run([&]() { return noNotifier.run([](int) -> asio::awaitable<void> { co_return; }); });
    EXPECT_FALSE(c.limits->onReading);
    EXPECT_FALSE(c.pool.run([&]() { return c.limits->needsActive(); }));
    c.pool.run([&]() { return noNotifier.shutdown(); });
}

TEST(HostRuntime, FallsBackOnceOnlyWhenAllowedAndTheAddressIsInUse) {
    struct Case {
        int port;
        bool fallback;
        std::vector<int> failing;
        std::vector<std::string> serves;
        bool throws;
    };
    for (const auto& k : std::vector<Case>{
             {47800, true, {47800}, {"server.serve 47800", "server.serve 0"}, false},
             {47800, false, {47800}, {"server.serve 47800"}, true},
             {0, true, {0}, {"server.serve 0"}, true},
             {47800, true, {47800, 0}, {"server.serve 47800", "server.serve 0"}, true},
         }) {
        Composition c;
        c.config.port = k.port;
        c.config.fallsBackToAnyPort = k.fallback;
        c.server->failPorts = k.failing;
        auto runtime = c.make();
        bool threw = false;
        try {
            c.pool.run([&]() { return runtime.run([](int) -> asio::awaitable<void> { co_return; }); });
        } catch (const boost::system::system_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, k.throws);
        std::vector<std::string> serves;
        for (auto& e : c.log.events())
            if (e.starts_with("server.serve")) serves.push_back(e);
        EXPECT_EQ(serves, k.serves);
        c.pool.run([&]() { return runtime.shutdown(); });
    }
}

TEST(HostRuntime, ADeviceStoreFailureStopsTheStartBeforeTheRegistry) {
    Composition c;
    c.writeDevices(R"({"devices": [{"id": "dev-1"}]})");
    auto runtime = c.make();
    EXPECT_THROW(c.pool.run([&]() { return runtime.run([](int) -> asio::awaitable<void> { co_return; }); }),
                 std::runtime_error);
    EXPECT_EQ(c.log.events(), std::vector<std::string>{});
}

TEST(HostRuntime, RefusesADataDirectoryBelowAFile) {
    Composition c;
    std::ofstream(c.dir.path() + "/file") << "x";
    c.config.dataDirectory = c.dir.path() + "/file/data";
    EXPECT_FALSE(HostRuntime::make(c.config, c.services, c.pool.executor()));
}

TEST(HostServer, ServesOnLoopbackUntilItsListenersStop) {
    IoPool pool;
    TemporaryDirectory firstData, secondData;
    HostConfig config;
    config.dataDirectory = firstData.path();
    auto server = std::make_shared<HostServer>(pool.executor(), config, nullptr);
    std::promise<int> bound;
    auto served = asio::co_spawn(
        pool.executor(),
        [&]() -> asio::awaitable<void> {
            ServerFront::OnRunning onRunning = [&](int port) -> asio::awaitable<void> {
                bound.set_value(port);
                co_return;
            };
            auto serving = server->serve(0, onRunning);
            co_await std::move(serving);
        },
        asio::use_future);
    auto port = bound.get_future().get();
    EXPECT_GT(port, 0);
    // Taken while it listens, free once it stops.
    auto again = asio::co_spawn(
        pool.executor(), [&]() -> asio::awaitable<void> {
            HostConfig other = config;
            other.dataDirectory = secondData.path();
            HostServer second(pool.executor(), other, nullptr);
            auto serving = second.serve(port, nullptr);
            co_await std::move(serving);
        },
        asio::use_future);
    try {
        again.get();
        ADD_FAILURE() << "a second server bound the same port";
    } catch (const boost::system::system_error& e) {
        EXPECT_TRUE(HostRuntime::isAddressInUse(std::make_exception_ptr(e)));
    }
    server->listeners().stop();
    ASSERT_EQ(served.wait_for(2s), std::future_status::ready);
    served.get();
}

}  // namespace
}  // namespace nuvik::host

namespace nuvik::host {
namespace {

TEST(RestartPath, ShutsDownCompletelyStopsListenersThenExitsWithTheCode) {
    Composition c;
    auto runtime = std::make_shared<HostRuntime>(c.make());
    auto restart = std::make_shared<RestartSignal>();
    std::promise<int> exited;
    bool listenersStopped = false;
    c.server->listenersValue.addOnStop([&] { listenersStopped = true; });
    NuvikCommandLine::exitOnRestart(c.pool.executor(), restart, runtime, 75, [&](int code) {
        c.log.add("exit " + std::to_string(code));
        exited.set_value(code);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(c.log.events().empty());  // waits for the signal

    auto handler = NuvikCommandLine::restartHandler(restart, false, {{"XPC_SERVICE_NAME", "com.corvane.nuvik-host"}});
    ASSERT_TRUE(handler);
    handler();
    auto future = exited.get_future();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(future.get(), 75);
    EXPECT_TRUE(listenersStopped);
    auto events = c.log.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "automations.stop");
    EXPECT_EQ(events[events.size() - 3], "registry.stop");
    EXPECT_EQ(events[events.size() - 2], "server.listeners.stop");
    EXPECT_EQ(events.back(), "exit 75");

    EXPECT_FALSE(NuvikCommandLine::restartHandler(restart, false, {}));
    EXPECT_FALSE(NuvikCommandLine::restartHandler(restart, false, {{"XPC_SERVICE_NAME", "other"}}));
    EXPECT_TRUE(NuvikCommandLine::restartHandler(restart, true, {}));
}

}  // namespace
}  // namespace nuvik::host
