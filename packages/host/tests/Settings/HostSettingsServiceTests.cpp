#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Settings/SettingsRig.hpp"

namespace nuvik::host {
namespace {
using namespace std::chrono_literals;
using testing::eventually;
using testing::flag;
using testing::SettingsRig;
using testing::text;

using Pending = std::vector<std::string>;

TEST(HostSettingsService, RestartKeysStayPendingUntilSetBack) {
    struct Case {
        SettingChange change;
        SettingChange back;
        std::string key;
    };
    const std::vector<Case> cases{
        {flag("pushEnabled", true), flag("pushEnabled", false), "pushEnabled"},
        {flag("agentSessionSearch", true), flag("agentSessionSearch", false), "agentSessionSearch"},
        {flag("pushRelay", true), flag("pushRelay", false), "pushRelay"},
        {flag("velmor.enabled", true), flag("velmor.enabled", false), "velmor.enabled"},
    };
    for (const auto& c : cases) {
        SettingsRig rig;
        rig.build();  // no push notifier: push only starts with the next run
        ASSERT_TRUE(rig.update({c.change}));
        EXPECT_EQ(rig.snapshot().restartPending, Pending{c.key});
        ASSERT_TRUE(rig.update({c.back}));
        EXPECT_EQ(rig.snapshot().restartPending, Pending{}) << c.key;
    }

    // Listed in their fixed order, whatever the order of the changes.
    SettingsRig rig;
    rig.build();
    ASSERT_TRUE(rig.update({flag("agentSessionSearch", true), flag("velmor.enabled", true), flag("pushRelay", true),
                            flag("pushEnabled", true), flag("pushDone", true)}));
    EXPECT_EQ(rig.snapshot().restartPending,
              (Pending{"pushEnabled", "pushRelay", "velmor.enabled", "agentSessionSearch"}));
}

TEST(HostSettingsService, WithAPushNotifierPushAppliesAtOnce) {
    SettingsRig rig;
    rig.config.pushEnabled = false;
    rig.build(true);
    ASSERT_TRUE(rig.update({flag("pushEnabled", true), flag("pushLimits", true)}));
    auto settings = rig.snapshot();
    EXPECT_TRUE(settings.restartPending.empty());
    EXPECT_TRUE(settings.pushEnabled);
    EXPECT_EQ(settings.liveActivityAvailable, true);
    auto events = rig.targets->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "push Studio done=0 preview=1 enabled=1 ci=1"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "limits Studio preview=1 enabled=1"), events.end());

    // The relay switch needs a restart, and Live Activities follow the live switches.
    ASSERT_TRUE(rig.update({flag("pushRelay", true)}));
    settings = rig.snapshot();
    EXPECT_EQ(settings.restartPending, Pending{"pushRelay"});
    EXPECT_EQ(settings.liveActivityAvailable, true);
}

TEST(HostSettingsService, LiveChangesReachTheRunningServicesInOrder) {
    SettingsRig rig;
    rig.build();
    auto subscription = rig.pool.run([s = rig.hostStatus]() { return s->subscribe(); });
    ASSERT_TRUE(rig.update({text("hostName", "  Desk  "), text("attachmentRetentionDays", "+30"),
                            text("keepAwakeMode", "always"), flag("pushPreview", false)}));

    auto status = rig.pool.run([stream = subscription.stream]() { return stream->next(); });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->hostName, "Desk");
    EXPECT_TRUE(eventually([&] { return rig.keepAwake->isActive(); })) << "keep-awake took the new mode";
    EXPECT_EQ(rig.targets->events(),
              (std::vector<std::string>{"retention 30", "limits Desk preview=0 enabled=0"}));

    auto live = rig.live();
    EXPECT_EQ(live.hostName, "Desk");
    EXPECT_EQ(live.attachmentRetentionDays, 30);
    EXPECT_EQ(live.keepAwakeMode, KeepAwakeMode::always);
    EXPECT_FALSE(live.pushPreview);

    auto saved = nlohmann::json::parse(rig.config_json());
    EXPECT_EQ(saved["hostName"], "Desk");
    EXPECT_EQ(saved["attachmentRetentionDays"], "30");
    auto settings = rig.snapshot();
    EXPECT_EQ(settings.hostName, "Desk");
    EXPECT_EQ(settings.attachmentRetentionDays, 30);
    EXPECT_EQ(settings.keepAwakeMode, KeepAwakeMode::always);
}

TEST(HostSettingsService, ARefusedChangeListTouchesNothing) {
    SettingsRig rig;
    rig.build();
    rig.writeConfig(R"({"hostName": "Kept", "custom": 1})");
    const auto before = rig.config_json();
    auto refused = rig.update({text("hostName", "Other"), flag("port", true)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<HostSettingsFile::Refusal>(refused.error().reason), HostSettingsFile::Refusal::unknownKey("port"));
    EXPECT_EQ(rig.config_json(), before);
    EXPECT_EQ(rig.live().hostName, "Studio");
    EXPECT_TRUE(rig.targets->events().empty());

    // A file that is not an object is never replaced, and nothing is applied.
    rig.writeConfig("[1, 2]");
    refused = rig.update({text("hostName", "Other")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<HostSettingsFile::Refusal>(refused.error().reason).kind,
              HostSettingsFile::Refusal::Kind::notAnObject);
    EXPECT_EQ(rig.config_json(), "[1, 2]");
    EXPECT_EQ(rig.live().hostName, "Studio");
}

TEST(HostSettingsService, SnapshotShowsSavedValuesDevicesAndSearch) {
    SettingsRig rig;
    rig.config.isolatedZmx = true;
    DeviceRecord phone;
    phone.id = "phone";
    phone.name = std::string(70, 'p');
    phone.tokenSHA256 = std::string(64, 'a');
    phone.pairedAt = rig.now;
    phone.pushToken = "token";
    DeviceRecord tablet = phone;
    tablet.id = "tablet";
    tablet.name = "Tablet";
    tablet.pushToken.reset();
    DevicesFile file;
    file.devices = {phone, tablet};
    std::ofstream(rig.data / "devices.json") << *WireCoding::encoder().encode(file);
    rig.writeConfig(R"({"pushDone": true, "notes": "mine"})");
    rig.build();

    auto settings = rig.snapshot("tablet");
    EXPECT_FALSE(settings.agentSessionSearch) << "not offered on a keeper-only or isolated host";
    EXPECT_TRUE(settings.pushDone);
    EXPECT_EQ(settings.pushCI, true);
    EXPECT_EQ(settings.hostName, "Studio") << "the default name while config.json names none";
    EXPECT_EQ(settings.attachmentRetentionDays, 7);
    EXPECT_FALSE(settings.githubLookups) << "no switch on this host";
    EXPECT_FALSE(settings.githubLookupsUndecided);
    EXPECT_FALSE(settings.canRestart);
    EXPECT_EQ(settings.asOf, rig.now);
    ASSERT_EQ(settings.devices.size(), 2u);
    EXPECT_EQ(settings.devices[0], (PairedDeviceInfo{"phone", std::string(64, 'p'), rig.now, true, false}));
    EXPECT_EQ(settings.devices[1], (PairedDeviceInfo{"tablet", "Tablet", rig.now, false, true}));
    ASSERT_EQ(settings.tools.size(), 4u);
    EXPECT_EQ(settings.tools[2].id, "tmux") << "the terminal rows sit between the hooks and Velmor";
    EXPECT_FALSE(settings.machine);

    // An undecodable config.json shows the running values.
    rig.writeConfig(R"({"pushDone": "yes"})");
    settings = rig.snapshot();
    EXPECT_FALSE(settings.pushDone);
    EXPECT_TRUE(settings.restartPending.empty());
}

TEST(HostSettingsService, GitHubLookupsSwitchIsSetAndUndecidedUntilChosen) {
    SettingsRig rig;
    rig.lookups = std::make_shared<GitHubLookups>(false);
    auto heard = std::make_shared<testing::EventLog>();
    rig.lookups->observe([heard](bool allowed) -> boost::asio::awaitable<void> {
        heard->add(allowed ? "on" : "off");
        co_return;
    });
    rig.environment.githubCLI = true;
    std::vector<std::optional<bool>> machineAsked;
    rig.environment.machine = [&machineAsked](std::optional<bool> lookups) -> boost::asio::awaitable<std::vector<DetectedTool>> {
        machineAsked.push_back(lookups);
        co_return std::vector<DetectedTool>{};
    };
    rig.build();

    auto settings = rig.snapshot();
    EXPECT_EQ(settings.githubLookups, false);
    EXPECT_EQ(settings.githubLookupsUndecided, true);
    ASSERT_TRUE(settings.machine);

    ASSERT_TRUE(rig.update({flag("githubLookups", true)}));
    ASSERT_TRUE(rig.update({flag("githubLookups", true)}));
    EXPECT_TRUE(rig.lookups->isAllowed());
    EXPECT_EQ(heard->events(), std::vector<std::string>{"on"}) << "observers hear a change once";
    settings = rig.snapshot();
    EXPECT_EQ(settings.githubLookups, true);
    EXPECT_EQ(settings.githubLookupsUndecided, false);
    EXPECT_TRUE(settings.restartPending.empty());
    EXPECT_EQ(machineAsked, (std::vector<std::optional<bool>>{false, true}));
}

TEST(HostSettingsService, AResolvedNameReplacesOnlyTheDefault) {
    {
        SettingsRig rig;
        rig.build();
        rig.pool.run([s = rig.service]() { return s->adoptResolvedDefault("box"); });
        EXPECT_EQ(rig.live().hostName, "box");
        EXPECT_EQ(rig.snapshot().hostName, "box");
        EXPECT_EQ(rig.pool.run([s = rig.hostStatus]() { return s->latest(); }).hostName, "box");
    }
    {
        // A name the user chose stays.
        SettingsRig rig;
        rig.build();
        ASSERT_TRUE(rig.update({text("hostName", "Mine")}));
        rig.pool.run([s = rig.service]() { return s->adoptResolvedDefault("box"); });
        EXPECT_EQ(rig.live().hostName, "Mine");
    }
    {
        // The running name is not the default (set before this run): kept.
        SettingsRig rig;
        rig.config.hostName = "Configured";
        rig.build();
        rig.pool.run([s = rig.service]() { return s->adoptResolvedDefault("box"); });
        EXPECT_EQ(rig.live().hostName, "Configured");
        EXPECT_EQ(rig.snapshot().hostName, "box") << "the default shown when config.json names none";
    }
}

TEST(HostSettingsService, RestartHappensOnceAndOnlyForAStillPairedDevice) {
    {
        SettingsRig rig;
        rig.build();
        auto refused = rig.pool.run([s = rig.service]() { return s->scheduleRestart("phone", 300ms); });
        ASSERT_FALSE(refused);
        EXPECT_EQ(std::get<WireError>(refused.error().reason).message,
                  "This nuvik-host does not run as a service. Restart it on the Mac.");
    }
    SettingsRig rig;
    rig.environment.restart = [restarts = rig.restarts]() -> boost::asio::awaitable<void> {
        restarts->add("restart");
        co_return;
    };
    DevicesFile file;
    DeviceRecord phone;
    phone.id = "phone";
    phone.tokenSHA256 = std::string(64, 'a');
    file.devices = {phone};
    std::ofstream(rig.data / "devices.json") << *WireCoding::encoder().encode(file);
    rig.build();
    EXPECT_TRUE(rig.snapshot().canRestart);

    // Unpaired during the delay: no restart, and a later request may try again.
    ASSERT_TRUE(rig.pool.run([s = rig.service]() { return s->scheduleRestart("gone", 300ms); }));
    ASSERT_TRUE(eventually([&] { return rig.clock->sleeping() == 1; }));
    rig.clock->advance(300ms);
    ASSERT_TRUE(eventually([&] { return rig.clock->sleeping() == 0; }));

    // The first request once the earlier task has let go, then one in quick succession.
    ASSERT_TRUE(eventually([&] {
        EXPECT_TRUE(rig.pool.run([s = rig.service]() { return s->scheduleRestart("phone", 300ms); }));
        return rig.clock->sleeping() == 1;
    }));
    ASSERT_TRUE(rig.pool.run([s = rig.service]() { return s->scheduleRestart("phone", 300ms); }));
    EXPECT_EQ(rig.clock->sleeping(), 1u) << "one restart task";
    rig.clock->advance(299ms);
    EXPECT_TRUE(rig.restarts->events().empty());
    rig.clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return rig.restarts->events().size() == 1; }));
    EXPECT_TRUE(rig.pool.run([s = rig.service]() { return s->scheduleRestart("phone", 300ms); }));
    EXPECT_EQ(rig.clock->sleeping(), 0u) << "a restart is already under way";
}

TEST(HostSettingsService, RevokeRemovesTheDeviceAndItsRelayRegistration) {
    SettingsRig rig;
    DevicesFile file;
    DeviceRecord phone;
    phone.id = "phone";
    phone.tokenSHA256 = std::string(64, 'a');
    phone.pushRelay = PushRelayRegistration{"https://relay.example", "handle-1", "key", PushEnvironment::production};
    file.devices = {phone};
    std::ofstream(rig.data / "devices.json") << *WireCoding::encoder().encode(file);
    rig.build();
    auto removed = rig.pool.run([s = rig.service]() { return s->revoke("phone"); });
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(rig.targets->events(), std::vector<std::string>{"unregister handle-1"});
    EXPECT_TRUE(rig.devices->list().empty());
    removed = rig.pool.run([s = rig.service]() { return s->revoke("phone"); });
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(rig.targets->events().size(), 1u);
}

}  // namespace
}  // namespace nuvik::host
