#pragma once
// A settings service over real parts: config.json and devices.json in a
// temporary data directory, a home folder for the agents' hook files, the
// session registry, the host status and the keep-awake controller; the
// push, usage-limit and attachment services are recorders.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/HostConfig.hpp"
#include "Config/LocalHostNames.hpp"
#include "Devices/DeviceStore.hpp"
#include "Devices/MemoryPreviewKeys.hpp"
#include "Git/GitHubLookups.hpp"
#include "HostStatus/HostStatusSource.hpp"
#include "KeepAwake/KeepAwakeController.hpp"
#include "KeepAwake/KeepAwakeFakes.hpp"
#include "Registry/RegistryRig.hpp"
#include "Settings/HostSettingsService.hpp"
#include "support/AsyncTest.hpp"
#include "support/ChildProcess.hpp"
#include "support/TestFiles.hpp"

namespace nuvik::host::testing {

inline SettingChange flag(std::string key, bool value) { return {std::move(key), SettingValue::boolean(value)}; }
inline SettingChange text(std::string key, std::string value) {
    return {std::move(key), SettingValue::string(std::move(value))};
}

class RecordingTargets final : public SettingsPushTarget,
                               public SettingsUsageLimitTarget,
                               public SettingsRetentionTarget,
                               public SettingsRelayTarget {
public:
    boost::asio::awaitable<void> configure(PushSwitches s) override {
        log.add("push " + s.hostName + " done=" + yes(s.pushDone) + " preview=" + yes(s.pushPreview) +
                " enabled=" + yes(s.enabled) + " ci=" + yes(s.pushCI));
        co_return;
    }
    boost::asio::awaitable<void> setNotificationPreferences(NotificationPreferences) override {
        log.add("preferences");
        co_return;
    }
    boost::asio::awaitable<void> configure(std::string hostName, bool pushPreview, bool enabled) override {
        log.add("limits " + hostName + " preview=" + yes(pushPreview) + " enabled=" + yes(enabled));
        co_return;
    }
    boost::asio::awaitable<void> setRetention(std::int64_t days) override {
        log.add("retention " + std::to_string(days));
        co_return;
    }
    boost::asio::awaitable<bool> unregister(PushRelayRegistration registration) override {
        log.add("unregister " + registration.handle);
        co_return true;
    }
    std::vector<std::string> events() const { return log.events(); }
    void clear() { log.clear(); }

private:
    static std::string yes(bool value) { return value ? "1" : "0"; }
    EventLog log;
};

struct SettingsRig {
    TemporaryDirectory dir;
    std::filesystem::path data = std::filesystem::path(dir.path()) / "data";
    std::filesystem::path home = std::filesystem::path(dir.path()) / "home";
    RegistryRig registryRig;
    IoPool& pool = registryRig.pool;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<DeviceStore> devices =
        std::make_shared<DeviceStore>(data, std::nullopt, std::make_shared<MemoryKeys>());
    std::shared_ptr<HostStatusSource> hostStatus;
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<KeepAwakeController> keepAwake;
    std::shared_ptr<RecordingTargets> targets = std::make_shared<RecordingTargets>();
    std::shared_ptr<GitHubLookups> lookups;
    std::shared_ptr<EventLog> restarts = std::make_shared<EventLog>();
    std::shared_ptr<EventLog> asked = std::make_shared<EventLog>();
    bool velmorAnswers = false;
    Date now = *DateCoding::parse("2026-01-05T09:30:00Z");
    HostConfig config;
    HostSettingsEnvironment environment;
    std::shared_ptr<HostSettingsService> service;

    SettingsRig() {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home);
        config.dataDirectory = data;
        config.hostName = "Studio";
        hostStatus = HostStatusSource::make(pool.executor(), config.hostName, std::chrono::seconds(60), clock,
                                            []() -> boost::asio::awaitable<std::optional<HostPower>> { co_return std::nullopt; });
        keepAwake = KeepAwakeController::make(pool.executor(), KeepAwakeMode::off, backend, std::chrono::seconds(15),
                                              clock, {});
        environment.home = home;
        environment.executablePath = "/opt/nuvik/bin/nuvik-host";
        environment.terminals = [asked = asked](std::vector<std::string> ids) -> boost::asio::awaitable<std::vector<DetectedTool>> {
            std::string joined;
            for (const auto& id : ids) joined += id + ";";
            asked->add("terminals " + joined);
            co_return std::vector<DetectedTool>{
                {"tmux", "tmux", DetectedTool::Kind::terminal, DetectedTool::State::connected, std::nullopt}};
        };
        environment.velmorReachable = [this]() -> boost::asio::awaitable<bool> { co_return velmorAnswers; };
    }
    ~SettingsRig() {
        if (keepAwake) pool.run([k = keepAwake]() { return k->shutdown(); });
        pool.run([s = hostStatus]() { return s->stop(); });
    }

    // Builds the service; `withPush` gives it a push notifier.
    void build(bool withPush = false, std::optional<std::string> defaultHostName = std::string("Studio")) {
        HostSettingsService::Services services;
        services.registry = registryRig.registry;
        services.devices = devices;
        services.hostStatus = hostStatus;
        services.keepAwake = keepAwake;
        if (withPush) services.push = targets;
        services.limitPush = targets;
        services.attachments = targets;
        services.relay = targets;
        environment.githubLookups = lookups;
        service = HostSettingsService::make(pool.executor(), config, environment, services, clock,
                                            std::move(defaultHostName), LocalHostNames{}, [this] { return now; });
    }

    HostSettings snapshot(std::string deviceId = "phone") {
        return pool.run([s = service, deviceId]() { return s->snapshot(deviceId); });
    }
    std::expected<std::vector<std::string>, HostSettingsFailure> update(std::vector<SettingChange> changes) {
        return pool.run([s = service, changes]() { return s->update(changes); });
    }
    HostSettingsService::Live live() {
        return pool.run([s = service]() { return s->live(); });
    }
    std::string config_json() const { return readFile(data / "config.json"); }
    void writeConfig(const std::string& json) const { std::ofstream(data / "config.json", std::ios::trunc) << json; }
};

}  // namespace nuvik::host::testing
