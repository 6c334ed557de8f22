#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Config/HostConfig.hpp"
#include "Config/HostPortRecord.hpp"
#include "support/ChildProcess.hpp"

namespace nuvik::host {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryDirectory;

LocalHostNames fixedNames(std::optional<std::string> computer, std::optional<std::string> host = std::nullopt) {
    return {[computer] { return computer; }, [host] { return host; }, [] { return std::optional<std::string>(); },
            [] { return std::optional<std::string>(); }};
}

struct Fixture {
    TemporaryDirectory home;
    Environment env{{"HOME", home.path()}, {"NUVIK_DATA_DIR", home.path() + "/data"}};
    std::vector<std::filesystem::path> checked;
    Fixture() { std::filesystem::create_directories(home.path() + "/data"); }
    void writeConfig(const std::string& json) const { std::ofstream(home.path() + "/data/config.json") << json; }
    std::expected<HostConfig, ConfigError> load(LocalHostNames names = fixedNames("Studio")) {
        return HostConfig::load(env, names, std::nullopt, [this](const std::filesystem::path& p) {
            checked.push_back(p);
            return false;
        });
    }
};

TEST(HostConfigLoad, DefaultsWithoutConfigFileEqualAnEmptyObject) {
    Fixture f;
    auto config = f.load();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->dataDirectory, f.home.path() + "/data");
    EXPECT_EQ(config->port, 47800);
    EXPECT_EQ(config->hookHoldTimeout, 120s);
    EXPECT_TRUE(config->pushPreview);
    EXPECT_TRUE(config->pushCI);
    EXPECT_FALSE(config->pushEnabled || config->pushDone || config->pushLimits || config->pushRelay ||
                 config->agentSessionSearch || config->fallsBackToAnyPort || config->requireTailscaleIdentity);
    EXPECT_EQ(config->attachmentRetentionDays, 7);
    EXPECT_EQ(config->keepAwakeMode, KeepAwakeMode::off);
    EXPECT_TRUE(config->crashReportingEnabled);
    EXPECT_FALSE(config->githubLookups);
    EXPECT_FALSE(config->velmor);
    EXPECT_FALSE(config->rezoze);
    EXPECT_EQ(config->hostName, "Studio");
    EXPECT_FALSE(config->resolvesHostNameOnce);
    EXPECT_EQ(config->refreshInterval, 2s);
    EXPECT_EQ(config->screenInterval, 0.25s);
    EXPECT_EQ(config->apns.topic, "com.corvane.nuvik");
    EXPECT_EQ(config->apns.sandboxKey.keychainService, "nuvik-apns-sandbox");

    f.writeConfig(R"({"unknown": [1, 2], "port": null, "hostName": null})");
    auto empty = f.load();
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, *config);
}

TEST(HostConfigLoad, ReadsConfigFileKeys) {
    Fixture f;
    f.writeConfig(R"({
      "agentSessionSearch": true, "port": 0, "allowedTailscaleLogins": ["me@example.com"],
      "hookHoldTimeoutSeconds": 60, "hostName": "", "pushEnabled": true, "pushDone": true,
      "pushPreview": false, "pushLimits": true, "pushCI": false, "githubLookups": false, "pushRelay": true,
      "pushRelayURL": "https://relay.example", "apnsTeamId": "", "apnsTopic": "t.topic",
      "apnsProductionKeyId": "KEY", "velmor": {"enabled": true, "port": 9000},
      "attachmentRetentionDays": "+30", "keepAwakeMode": "whileWorking", "crashReportingEnabled": false,
      "rezozeResumeRules": [{"executable": "claude", "arguments": ["--resume", "{uuid}"]}],
      "notificationPreferences": {"tier": "needsYouOnly"}
    })");
    f.env["NUVIK_REZOZE_DIRECTORY"] = "/tmp/tevra";
    auto config = f.load();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(config->agentSessionSearch);
    EXPECT_EQ(config->port, 0);
    EXPECT_EQ(config->allowedTailscaleLogins, std::vector<std::string>{"me@example.com"});
    EXPECT_TRUE(config->requireTailscaleIdentity);
    EXPECT_EQ(config->hookHoldTimeout, 60s);
    EXPECT_EQ(config->hostName, "");
    EXPECT_FALSE(config->resolvesHostNameOnce);
    EXPECT_TRUE(config->pushEnabled && config->pushDone && config->pushLimits && config->pushRelay);
    EXPECT_FALSE(config->pushPreview);
    EXPECT_FALSE(config->pushCI);
    EXPECT_EQ(config->githubLookups, false);
    EXPECT_EQ(config->pushRelayOrigin, PushRelayOrigin::production);
    EXPECT_EQ(config->apns.teamID, "");
    EXPECT_EQ(config->apns.topic, "t.topic");
    EXPECT_EQ(config->apns.productionKey.keyID, "KEY");
    EXPECT_EQ(config->apns.productionKey.keychainService, "nuvik-apns-production");
    ASSERT_TRUE(config->velmor);
    EXPECT_EQ(config->velmor->port, 9000);
    EXPECT_FALSE(config->velmor->tokenPath);
    EXPECT_EQ(config->attachmentRetentionDays, 30);
    EXPECT_EQ(config->keepAwakeMode, KeepAwakeMode::whileWorking);
    EXPECT_FALSE(config->crashReportingEnabled);
    EXPECT_EQ(config->notificationPreferences.tier, NotificationTier::needsYouOnly);
    ASSERT_TRUE(config->rezoze);
    ASSERT_EQ(config->rezoze->resumeRules.size(), 1u);
    EXPECT_EQ(config->rezoze->resumeRules[0].executable, "claude");
}

TEST(HostConfigLoad, ClampsAndChoosesByTheTables) {
    Fixture f;
    for (auto [seconds, expected] : std::vector<std::pair<int, int>>{{1, 5}, {-3, 5}, {10000, 540}, {60, 60}}) {
        f.writeConfig(R"({"hookHoldTimeoutSeconds": )" + std::to_string(seconds) + "}");
        auto config = f.load();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->hookHoldTimeout, std::chrono::seconds(expected)) << seconds;
    }
    for (auto [text, days] : std::vector<std::pair<std::string, int>>{
             {"30", 30}, {"+30", 30}, {"0", 0}, {"1", 1}, {"14", 7}, {" 30", 7}, {"", 7}, {"-0", 0}, {"x", 7},
             {"99999999999999999999", 7}}) {
        EXPECT_EQ(HostConfig::retentionDays(text), days) << "'" << text << "'";
    }
    f.writeConfig(R"({"allowedTailscaleLogins": ["a"], "requireTailscaleIdentity": false,
                      "velmor": {"port": 1}})");
    auto config = f.load();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->requireTailscaleIdentity);
    EXPECT_FALSE(config->velmor);

    f.writeConfig(R"({"pushRelayURL": " https://RELAY-preview.nuvik.app/ "})");
    auto preview = f.load();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->pushRelayOrigin, PushRelayOrigin::preview);
}

TEST(HostConfigLoad, RefusesBadFilesAndSettings) {
    Fixture f;
    for (const std::string json : {R"({"attachmentRetentionDays": 30})", R"({"port": "47800"})", R"([1])",
                                   R"({"port": 47800)", R"({"keepAwakeMode": "sometimes"})",
                                   R"({"velmor": {"enabled": "yes"}})", R"({"port": 65536})", R"({"port": -1})"}) {
        f.writeConfig(json);
        auto config = f.load();
        ASSERT_FALSE(config) << json;
        EXPECT_TRUE(config.error().message.starts_with("config.json: ")) << config.error().message;
    }
    f.writeConfig(R"({"port": 65535})");
    EXPECT_TRUE(f.load());
    f.writeConfig("");  // an empty file holds no settings
    auto empty = f.load();
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->port, 47800);

    std::filesystem::remove(f.home.path() + "/data/config.json");
    f.env["NUVIK_ZMX_ONLY"] = "1";
    for (std::optional<std::string> dir : {std::optional<std::string>(), std::optional<std::string>("rel/dir"),
                                           std::optional<std::string>("/")}) {
        if (dir) f.env["ZMX_DIR"] = *dir;
        else f.env.erase("ZMX_DIR");
        EXPECT_FALSE(f.load());
    }
    f.env["ZMX_DIR"] = "/tmp/zmx";
    auto zmx = f.load();
    ASSERT_TRUE(zmx);
    EXPECT_TRUE(zmx->isolatedZmx);
}

TEST(HostConfigLoad, EnvironmentSwitchesOnlyInTheirDirection) {
    Fixture f;
    struct Case {
        Environment extra;
        std::string file;
        bool push, crash;
    };
    for (const auto& c : std::vector<Case>{
             {{{"NUVIK_PUSH", "YES"}}, "{}", true, true},
             {{{"NUVIK_PUSH", " yes"}}, "{}", false, true},
             {{{"NUVIK_PUSH", "0"}}, R"({"pushEnabled": true})", true, true},
             {{{"NUVIK_CRASH_REPORTING", "No"}}, R"({"crashReportingEnabled": true})", false, false},
             {{{"NUVIK_CRASH_REPORTING", "1"}}, R"({"crashReportingEnabled": false})", false, false},
         }) {
        Fixture g;
        for (auto& [k, v] : c.extra) g.env[k] = v;
        g.writeConfig(c.file);
        auto config = g.load();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->pushEnabled, c.push) << c.file;
        EXPECT_EQ(config->crashReportingEnabled, c.crash) << c.file;
    }
    f.env["NUVIK_TERMINAL_DEVICES"] = ",/dev/pts/1,, /dev/pts/2,";
    f.env["NUVIK_PUSH_RELAY"] = "true";
    f.env["NUVIK_PUSH_LIMITS"] = "1";
    f.env["NUVIK_PUSH_DONE"] = "yes";
    auto config = f.load();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->terminalDevices, (std::set<std::string>{"/dev/pts/1", " /dev/pts/2"}));
    EXPECT_TRUE(config->pushRelay && config->pushLimits && config->pushDone);
}

TEST(HostConfigLoad, KeeperObservationPrecedenceAndCheckedExecutable) {
    Fixture f;
    f.env["NUVIK_REZOZE_ONLY_DIRECTORY"] = "/only";
    f.env["NUVIK_REZOZE_DIRECTORY"] = "/dir";
    f.env["NUVIK_REZOZE_EXECUTABLE"] = "/opt/keeper";
    f.env["NUVIK_REZOZE_MANAGED_START"] = "1";
    f.env["NUVIK_REZOZE_SIZE_DEVICES"] = "a,,b";
    auto config = f.load();
    ASSERT_TRUE(config && config->rezoze);
    EXPECT_EQ(config->rezoze->directory, "/only");
    EXPECT_TRUE(config->rezoze->only);
    // The named executable failed the keeper check: no managed start.
    EXPECT_FALSE(config->rezoze->start);
    EXPECT_EQ(config->rezoze->sizeDevices, (std::set<std::string>{"a", "b"}));
    EXPECT_NE(std::find(f.checked.begin(), f.checked.end(), "/opt/keeper"), f.checked.end());

    auto accepting = HostConfig::load(f.env, fixedNames("x"), std::nullopt,
                                      [](const std::filesystem::path& p) { return p == "/opt/keeper"; });
    ASSERT_TRUE(accepting && accepting->rezoze && accepting->rezoze->start);
    EXPECT_EQ(accepting->rezoze->start->executable, "/opt/keeper");
    EXPECT_EQ(accepting->rezoze->start->shell, "/bin/bash");

    // An empty only-directory counts as unset.
    f.env["NUVIK_REZOZE_ONLY_DIRECTORY"] = "";
    f.env["NUVIK_REZOZE_DISABLE"] = "1";
    config = f.load();
    ASSERT_TRUE(config && config->rezoze);
    EXPECT_EQ(config->rezoze->directory, "/dir");
    EXPECT_FALSE(config->rezoze->only);

    f.env.erase("NUVIK_REZOZE_ONLY_DIRECTORY");
    f.env.erase("NUVIK_REZOZE_DIRECTORY");
    config = f.load();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->rezoze);

    // Discovery: beside the host, then ~/.local/bin.
    f.env.erase("NUVIK_REZOZE_DISABLE");
    auto discovered = HostConfig::load(f.env, fixedNames("x"), std::filesystem::path("/opt/nuvik/bin/nuvik-host"),
                                       [&](const std::filesystem::path& p) {
                                           return p == std::filesystem::path(f.home.path()) / ".local/bin/nuvik-keeper";
                                       });
    ASSERT_TRUE(discovered && discovered->rezoze);
    EXPECT_EQ(discovered->rezoze->directory, f.home.path() + "/data/tevra");
    ASSERT_TRUE(discovered->rezoze->start);
    EXPECT_EQ(discovered->rezoze->start->executable, f.home.path() + "/.local/bin/nuvik-keeper");
}

TEST(HostConfigNames, HostNameRules) {
    TemporaryDirectory dir;
    EXPECT_EQ(HostConfig::defaultHostName(fixedNames("  Studio \n"), "remembered"), "Studio");
    EXPECT_EQ(HostConfig::defaultHostName(fixedNames(""), "remembered"), "remembered");
    EXPECT_EQ(HostConfig::defaultHostName(fixedNames(std::nullopt), std::nullopt), "localhost");
    EXPECT_EQ(HostConfig::defaultHostName(fixedNames(std::nullopt, "box.local"), std::nullopt), "box");
    EXPECT_EQ(HostConfig::defaultHostName(fixedNames(std::string(70, 'a')), std::nullopt), std::string(64, 'a'));

    EXPECT_TRUE(HostConfig::needsRememberedName(fixedNames(" "), dir.path()));
    EXPECT_FALSE(HostConfig::needsRememberedName(fixedNames("Studio"), dir.path()));
    auto resolved = HostNameMemory::resolveOnce(fixedNames(std::nullopt, " box.local "), dir.path());
    EXPECT_EQ(resolved, "box");
    EXPECT_EQ(HostNameMemory::read(dir.path()), "box");
    EXPECT_FALSE(HostConfig::needsRememberedName(fixedNames(" "), dir.path()));

    for (const std::string& bad : {std::string("  \n"), std::string("a\x01" "b"), std::string(300, 'x'),
                                  std::string("\xff\xfe")}) {
        std::ofstream(dir.path() + "/resolved-host-name", std::ios::trunc) << bad;
        EXPECT_FALSE(HostNameMemory::read(dir.path()));
    }
}

TEST(HostConfigDataDirectory, EnvironmentThenXdgThenHome) {
    Environment env{{"HOME", "/home/u"}};
    EXPECT_EQ(*HostConfig::defaultDataDirectory(env, std::nullopt), "/home/u/.local/share/Nuvik");
    env["XDG_DATA_HOME"] = "/xdg";
    EXPECT_EQ(*HostConfig::defaultDataDirectory(env, std::nullopt), "/xdg/Nuvik");
    env["NUVIK_DATA_DIR"] = "";
    EXPECT_EQ(*HostConfig::defaultDataDirectory(env, std::nullopt), "/xdg/Nuvik");
    env["NUVIK_DATA_DIR"] = "~/elsewhere";
    EXPECT_EQ(*HostConfig::defaultDataDirectory(env, std::nullopt), "/home/u/elsewhere");
}

}  // namespace
}  // namespace nuvik::host
