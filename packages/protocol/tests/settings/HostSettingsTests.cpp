#include <gtest/gtest.h>

#include "../support/WireTestSupport.hpp"
#include "nuvik/settings/HostSettings.hpp"

namespace nuvik::test {
namespace {

const char* minimalJSON =
    R"({"asOf":"2026-12-17T08:30:00Z","canRestart":true,"devices":[],"hostName":"Studio","pushDone":false,)"
    R"("pushEnabled":true,"pushLimits":false,"pushPreview":true,"restartPending":[],"tools":[],"velmorEnabled":false})";

HostSettings minimal() {
    HostSettings s;
    s.hostName = "Studio";
    s.pushEnabled = true;
    s.pushPreview = true;
    s.canRestart = true;
    s.asOf = DateCoding::parse("2026-12-17T08:30:00Z").value();
    return s;
}

TEST(HostSettings, WireForms) {
    auto decoded = read<HostSettings>(minimalJSON);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, minimal());
    EXPECT_EQ(wire(*decoded), minimalJSON);

    auto full = minimal();
    full.pushCI = true;
    full.pushRelay = false;
    full.pushDirectAvailable = true;
    full.liveActivityAvailable = true;
    full.agentSessionSearch = false;
    full.githubLookups = false;
    full.githubLookupsUndecided = true;
    full.attachmentRetentionDays = 7;
    full.restartPending = {"pushEnabled", "pushRelay"};
    full.tools = {{"tmux", "tmux", DetectedTool::Kind::terminal, DetectedTool::State::connected, std::nullopt}};
    full.machine = std::vector<DetectedTool>{};
    full.keepAwakeMode = KeepAwakeMode::whileWorking;
    full.notificationPreferences = NotificationPreferences{};
    auto text = wire(full);
    EXPECT_EQ(text,
              R"({"agentSessionSearch":false,"asOf":"2026-12-17T08:30:00Z","attachmentRetentionDays":7,"canRestart":true,)"
              R"("devices":[],"githubLookups":false,"githubLookupsUndecided":true,"hostName":"Studio",)"
              R"("keepAwakeMode":"whileWorking","liveActivityAvailable":true,"machine":[],)"
              R"("notificationPreferences":{"approvalPriority":"timeSensitive","donePriority":"active",)"
              R"("mutedRepoPaths":[],"mutedSessionIds":[],"tier":"all"},"pushCI":true,"pushDirectAvailable":true,)"
              R"("pushDone":false,"pushEnabled":true,"pushLimits":false,"pushPreview":true,"pushRelay":false,)"
              R"("restartPending":["pushEnabled","pushRelay"],"tools":[{"id":"tmux","kind":"terminal","name":"tmux",)"
              R"("state":"connected"}],"velmorEnabled":false})");
    EXPECT_EQ(read<HostSettings>(text), full);

    std::string noDevices = minimalJSON;
    noDevices.replace(noDevices.find(R"("devices":[],)"), 13, "");
    EXPECT_FALSE(read<HostSettings>(noDevices));
    std::string badState = minimalJSON;
    badState.replace(badState.find(R"("tools":[])"), 10, R"("tools":[{"id":"x","kind":"terminal","name":"x","state":"?"}])");
    EXPECT_FALSE(read<HostSettings>(badState));
    std::string nullCI = minimalJSON;
    nullCI.insert(1, R"("pushCI":null,"keepAwakeMode":null,)");
    EXPECT_EQ(read<HostSettings>(nullCI), minimal());
}

TEST(HostSettings, BoolValueByKey) {
    auto s = minimal();
    s.velmorEnabled = true;
    EXPECT_EQ(s.boolValue("pushEnabled"), true);
    EXPECT_EQ(s.boolValue("velmor.enabled"), true);
    EXPECT_EQ(s.boolValue("pushRelay"), std::nullopt) << "missing field";
    EXPECT_EQ(s.boolValue("hostName"), std::nullopt);
    EXPECT_EQ(s.boolValue("notificationPreferences"), std::nullopt);
    EXPECT_EQ(s.boolValue("velmorEnabled"), std::nullopt);
}

TEST(HostSettings, ApplyTable) {
    using V = SettingValue;
    struct Case {
        const char* name;
        SettingChange change;
        bool applied;
        std::function<bool(const HostSettings&)> check;
    } cases[] = {
        {"push done", {"pushDone", V::boolean(true)}, true, [](auto& s) { return s.pushDone; }},
        {"push CI present", {"pushCI", V::boolean(true)}, true, [](auto& s) { return s.pushCI == true; }},
        {"velmor", {"velmor.enabled", V::boolean(true)}, true, [](auto& s) { return s.velmorEnabled; }},
        {"github decided", {"githubLookups", V::boolean(false)}, true,
         [](auto& s) { return s.githubLookups == false && s.githubLookupsUndecided == false; }},
        {"host name verbatim", {"hostName", V::string("  My Mac  ")}, true,
         [](auto& s) { return s.hostName == "  My Mac  "; }},
        {"retention 30", {"attachmentRetentionDays", V::string("30")}, true,
         [](auto& s) { return s.attachmentRetentionDays == 30; }},
        {"retention +7", {"attachmentRetentionDays", V::string("+7")}, true,
         [](auto& s) { return s.attachmentRetentionDays == 7; }},
        {"retention 007", {"attachmentRetentionDays", V::string("007")}, true,
         [](auto& s) { return s.attachmentRetentionDays == 7; }},
        {"retention 0", {"attachmentRetentionDays", V::string("0")}, true,
         [](auto& s) { return s.attachmentRetentionDays == 0; }},
        {"retention -0", {"attachmentRetentionDays", V::string("-0")}, true,
         [](auto& s) { return s.attachmentRetentionDays == 0; }},
        {"keep awake", {"keepAwakeMode", V::string("always")}, true,
         [](auto& s) { return s.keepAwakeMode == KeepAwakeMode::always; }},
        {"preferences", {"notificationPreferences", V::string(R"({"tier":"pinnedOnly","mutedRepoPaths":["/r/"]})")},
         true,
         [](auto& s) {
             return s.notificationPreferences && s.notificationPreferences->tier == NotificationTier::pinnedOnly &&
                    s.notificationPreferences->mutedRepoPaths == std::vector<std::string>{"/r"};
         }},
        {"retention 31", {"attachmentRetentionDays", V::string("31")}, false, nullptr},
        {"retention 2", {"attachmentRetentionDays", V::string("2")}, false, nullptr},
        {"retention -1", {"attachmentRetentionDays", V::string("-1")}, false, nullptr},
        {"retention empty", {"attachmentRetentionDays", V::string("")}, false, nullptr},
        {"retention word", {"attachmentRetentionDays", V::string("7days")}, false, nullptr},
        {"retention space", {"attachmentRetentionDays", V::string(" 7")}, false, nullptr},
        {"retention overflow", {"attachmentRetentionDays", V::string("99999999999999999999")}, false, nullptr},
        {"push as string", {"pushEnabled", V::string("true")}, false, nullptr},
        {"host name as bool", {"hostName", V::boolean(true)}, false, nullptr},
        {"keep awake unknown", {"keepAwakeMode", V::string("sometimes")}, false, nullptr},
        {"preferences refused", {"notificationPreferences", V::string(R"({"minimumDoneSeconds":-1})")}, false, nullptr},
        {"unknown bool key", {"restartPending", V::boolean(true)}, false, nullptr},
        {"unknown string key", {"theme", V::string("dark")}, false, nullptr},
        {"derived field", {"pushDirectAvailable", V::boolean(true)}, false, nullptr},
    };
    for (const auto& c : cases) {
        auto s = minimal();
        s.attachmentRetentionDays = 1;
        s.keepAwakeMode = KeepAwakeMode::off;
        s.githubLookupsUndecided = true;
        auto before = s;
        EXPECT_EQ(s.apply(c.change), c.applied) << c.name;
        if (c.applied) EXPECT_TRUE(c.check(s)) << c.name;
        else EXPECT_EQ(s, before) << c.name;
    }
    auto s = minimal();
    EXPECT_FALSE(s.applyExtendedString("always", "hostName"));
}

}  // namespace
}  // namespace nuvik::test
