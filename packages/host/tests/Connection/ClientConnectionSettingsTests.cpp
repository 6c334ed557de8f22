#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Connection/HelloedClient.hpp"
#include "HostStatus/HostStatusSource.hpp"
#include "Settings/HostSettingsService.hpp"

namespace nuvik::host {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::caseNames;
using testing::ConnectionRig;
using testing::eventually;
using testing::HelloedClient;
using testing::writeResult;

const std::string unknownPlan = "unknown plan";

SettingChange flag(std::string key, bool value) { return {std::move(key), SettingValue::boolean(value)}; }

// A connection rig whose connections reach a settings service on the same
// data directory and device store.
struct SettingsConnectionRig : ConnectionRig {
    fs::path home = fs::path(dir.path()) / "home";
    std::shared_ptr<HostStatusSource> hostStatus;
    std::shared_ptr<HostSettingsService> settings;
    std::shared_ptr<testing::EventLog> restarts = std::make_shared<testing::EventLog>();

    explicit SettingsConnectionRig(bool withSettings = true, bool canRestart = true, bool statusToClients = false) {
        fs::create_directories(home / ".claude");
        hostStatus = HostStatusSource::make(pool.executor(), "Studio", 60s, clock,
                                            []() -> boost::asio::awaitable<std::optional<HostPower>> { co_return std::nullopt; });
        HostSettingsEnvironment environment;
        environment.home = home;
        environment.executablePath = "/opt/nuvik/bin/nuvik-host";
        if (canRestart)
            environment.restart = [restarts = restarts]() -> boost::asio::awaitable<void> {
                restarts->add("restart");
                co_return;
            };
        HostSettingsService::Services reached;
        reached.registry = registryRig.registry;
        reached.devices = devices;
        reached.hostStatus = hostStatus;
        config->hostName = "Studio";
        if (withSettings)
            settings = HostSettingsService::make(pool.executor(), *config, environment, reached, clock,
                                                 std::string("Studio"), LocalHostNames{},
                                                 [] { return *DateCoding::parse("2026-01-05T09:30:00Z"); });
        extend = [this, statusToClients](ConnectionServices& services) {
            services.settings = settings;
            if (statusToClients) services.hostStatus = hostStatus;
        };
        pair("phone");
    }
    ~SettingsConnectionRig() {
        pool.run([s = hostStatus]() { return s->stop(); });
    }
    std::vector<AuditEntry> linesOf(AuditKind kind) {
        std::vector<AuditEntry> out;
        for (auto& line : auditLines())
            if (line.kind == kind) out.push_back(line);
        return out;
    }
};

HostSettings settingsOf(const ServerFrame& frame) { return std::get<serverframe::settings>(frame)._0; }

TEST(SettingsFrames, WithoutASettingsServiceEveryFrameIsRefused) {
    SettingsConnectionRig rig(false);
    HelloedClient client(rig, "phone");
    const WireError refusal(WireErrorCode::notSupported, "This host cannot change its settings from the phone");
    const std::vector<ClientFrame> frames{
        clientframe::readSettings{"r1"},
        clientframe::updateSettings{"r2", {flag("pushDone", true)}},
        clientframe::planHooks{"r3", HookPlanAction::install},
        clientframe::applyHooks{"r4", "plan"},
        clientframe::restartHost{"r5"},
        clientframe::revokeDevice{"r6", "phone"},
    };
    for (const auto& frame : frames)
        EXPECT_EQ(client.exchange(frame), std::vector<ServerFrame>{writeResult(*frame.requestId(), refusal)});
    EXPECT_FALSE(fs::exists(rig.data / "config.json"));
    EXPECT_TRUE(rig.auditLines().empty());
}

TEST(SettingsFrames, ReadsAndUpdatesAnswerSettingsBeforeTheirResult) {
    SettingsConnectionRig rig;
    HelloedClient client(rig, "phone");

    auto replies = client.exchange(clientframe::readSettings{"read"});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"settings", "writeResult"}));
    EXPECT_EQ(settingsOf(replies[0]).devices.at(0).isThisDevice, true);
    EXPECT_EQ(replies[1], writeResult("read"));
    EXPECT_TRUE(rig.auditLines().empty()) << "reads are not audited";

    EXPECT_EQ(client.exchange(clientframe::updateSettings{"empty", {}}),
              std::vector<ServerFrame>{writeResult("empty", WireError(WireErrorCode::notSupported, "No change was sent"))});
    EXPECT_EQ(client.exchange(clientframe::updateSettings{"port", {flag("port", true)}}),
              std::vector<ServerFrame>{writeResult(
                  "port", WireError(WireErrorCode::notSupported,
                                    "The phone may not change \"port\"; edit config.json on the Mac"))});

    replies = client.exchange(clientframe::updateSettings{"done", {flag("pushDone", true)}});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"settings", "writeResult"}));
    EXPECT_TRUE(settingsOf(replies[0]).pushDone);
    EXPECT_EQ(replies[1], writeResult("done"));
    EXPECT_EQ(nlohmann::json::parse(testing::readFile(rig.data / "config.json"))["pushDone"], true);

    // The same request id again: the first answer, and the change is not run again.
    std::ofstream(rig.data / "config.json", std::ios::trunc) << "{}";
    EXPECT_EQ(client.exchange(clientframe::updateSettings{"done", {flag("pushDone", true)}}),
              std::vector<ServerFrame>{writeResult("done")});
    EXPECT_EQ(testing::readFile(rig.data / "config.json"), "{}");

    const auto lines = rig.linesOf(AuditKind::updateSettings);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4].sessionId, "host-settings");
    EXPECT_EQ(lines[4].detail, "pushDone=true");
    EXPECT_EQ(lines[5].result, "ok");
    EXPECT_EQ(lines[1].result, "notSupported");

    // Replies echo at most 128 characters of the request id.
    const std::string longId(200, 'r');
    replies = client.exchange(clientframe::updateSettings{longId, {flag("pushCI", false)}});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], writeResult(std::string(128, 'r')));
}

TEST(SettingsFrames, HookPlansAreAuditedByTheirFiles) {
    SettingsConnectionRig rig;
    HelloedClient client(rig, "phone");

    EXPECT_EQ(client.exchange(clientframe::applyHooks{"a1", "never-made"}),
              std::vector<ServerFrame>{writeResult(
                  "a1", WireError(WireErrorCode::stalePrompt, "That plan expired. Review the changes again."))});
    auto lines = rig.linesOf(AuditKind::installHooks);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].detail, unknownPlan);

    auto replies = client.exchange(clientframe::planHooks{"p1", HookPlanAction::install});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"hookPlan", "writeResult"}));
    const auto plan = std::get<serverframe::hookPlan>(replies[0])._0;
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].path, "~/.claude/settings.json");

    replies = client.exchange(clientframe::applyHooks{"a2", plan.id});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"settings", "writeResult"}));
    EXPECT_EQ(replies[1], writeResult("a2"));
    EXPECT_EQ(settingsOf(replies[0]).tools.at(0).state, DetectedTool::State::connected);
    lines = rig.linesOf(AuditKind::installHooks);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].detail, "claude");

    replies = client.exchange(clientframe::planHooks{"p2", HookPlanAction::uninstall});
    const auto removal = std::get<serverframe::hookPlan>(replies.at(0))._0;
    client.exchange(clientframe::applyHooks{"a3", removal.id});
    lines = rig.linesOf(AuditKind::uninstallHooks);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].result, "ok");

    // A plan that changes nothing is audited as "nothing".
    replies = client.exchange(clientframe::planHooks{"p3", HookPlanAction::uninstall});
    const auto idle = std::get<serverframe::hookPlan>(replies.at(0))._0;
    client.exchange(clientframe::applyHooks{"a4", idle.id});
    lines = rig.linesOf(AuditKind::uninstallHooks);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].detail, "nothing");
}

TEST(SettingsFrames, RestartAnswersOnlyItsResultAndFollowsTheDelay) {
    {
        SettingsConnectionRig rig(true, false);
        HelloedClient client(rig, "phone");
        EXPECT_EQ(client.exchange(clientframe::restartHost{"r1"}),
                  std::vector<ServerFrame>{writeResult(
                      "r1", WireError(WireErrorCode::notSupported,
                                      "This nuvik-host does not run as a service. Restart it on the Mac."))});
    }
    SettingsConnectionRig rig;
    HelloedClient client(rig, "phone");
    EXPECT_EQ(client.exchange(clientframe::restartHost{"r1"}), std::vector<ServerFrame>{writeResult("r1")});
    EXPECT_TRUE(rig.restarts->events().empty());
    // Time moves on in small steps until the delay has passed.
    const auto asked = rig.clock->now();
    ASSERT_TRUE(eventually([&] {
        rig.clock->advance(10ms);
        return rig.restarts->events().size() == 1;
    }));
    EXPECT_GE(rig.clock->now() - asked, 300ms);
    const auto lines = rig.linesOf(AuditKind::restartHost);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].detail);
}

TEST(SettingsFrames, RevokingAnUnknownDeviceIsRefusedAndAKnownOneIsGone) {
    SettingsConnectionRig rig;
    rig.pair("tablet");
    HelloedClient client(rig, "phone");
    EXPECT_EQ(client.exchange(clientframe::revokeDevice{"v1", "nobody"}),
              std::vector<ServerFrame>{writeResult("v1", WireError(WireErrorCode::notSupported, "No such device"))});
    auto replies = client.exchange(clientframe::revokeDevice{"v2", "tablet"});
    ASSERT_EQ(caseNames(replies), (std::vector<std::string>{"settings", "writeResult"}));
    EXPECT_EQ(settingsOf(replies[0]).devices.size(), 1u);
    EXPECT_FALSE(rig.devices->contains("tablet"));
    const auto lines = rig.linesOf(AuditKind::revokeDevice);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].detail, "nobody");
    EXPECT_EQ(lines[3].detail, "tablet");
}

TEST(SettingsFrames, DevicesHearTheHostStatus) {
    SettingsConnectionRig rig(true, true, true);
    auto session = rig.start("phone");
    session.socket->clientSend(clientframe::hello{rig.hello("phone")});
    auto statuses = [&] {
        std::vector<HostStatus> out;
        for (const auto& frame : session.socket->frames())
            if (const auto* status = std::get_if<serverframe::hostStatus>(&frame)) out.push_back(status->_0);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return statuses().size() == 1; }));
    EXPECT_EQ(statuses()[0].hostName, "Studio");
    session.socket->clientSend(clientframe::updateSettings{"name", {{"hostName", SettingValue::string("Desk")}}});
    ASSERT_TRUE(eventually([&] { return statuses().size() == 2; }));
    EXPECT_EQ(statuses()[1].hostName, "Desk");
    session.socket->clientClose();
    EXPECT_TRUE(session.endsSoon());
}

TEST(SettingsFrames, AuditDetailAndErrorMapping) {
    std::vector<SettingChange> changes;
    for (int i = 0; i < 15; ++i) {
        std::string key(1, 'k');
        key.append(std::to_string(i));
        changes.push_back(flag(key, i % 2 == 0));
    }
    changes[1] = {"hostName", SettingValue::string("secret name")};
    changes[2] = flag(std::string(40, 'x'), true);
    const auto detail = ClientConnection::auditDetail(changes);
    std::string expected = "k0=true,hostName,";
    expected.append(32, 'x');
    expected.append("=true,k3=false,k4=true,k5=false,k6=true,k7=false,k8=true,k9=false,k10=true,k11=false");
    EXPECT_EQ(detail, expected) << "twelve changes, string values left out, keys cut to 32 characters";

    struct Case {
        HostSettingsFailure failure;
        WireError expected;
    };
    const std::vector<Case> cases{
        {{WireError(WireErrorCode::stalePrompt, "That plan expired. Review the changes again.")},
         WireError(WireErrorCode::stalePrompt, "That plan expired. Review the changes again.")},
        {{HostSettingsFile::Refusal::of(HostSettingsFile::Refusal::Kind::empty)},
         WireError(WireErrorCode::notSupported, "No change was sent")},
        {{HookInstallError::tooLarge("settings.json")},
         WireError(WireErrorCode::tooLarge, "A hooks file on the Mac is too large")},
        {{HookInstallError::notAnObject("settings.json")},
         WireError(WireErrorCode::adapterFailed, "A hooks file on the Mac could not be read. Check it there.")},
        {{HookInstallError::unreadable("hooks.json")},
         WireError(WireErrorCode::adapterFailed, "A hooks file on the Mac could not be read. Check it there.")},
        {{HookInstallError::fileSystem("hooks.json", "backup: No space left on device")},
         WireError(WireErrorCode::adapterFailed, "The host could not save that")},
        {{HostSettingsFailure::Other{"rename: Permission denied"}},
         WireError(WireErrorCode::adapterFailed, "The host could not save that")},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientConnection::settingsError(c.failure), c.expected);
}

}  // namespace
}  // namespace nuvik::host
