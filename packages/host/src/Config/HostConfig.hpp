#pragma once
// The whole configuration of one nuvik-host process: built-in defaults,
// config.json in the data directory, then the environment.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Config/LocalHostNames.hpp"
#include "Platform/PlatformProcess.hpp"
#include "nuvik/push/NotificationPreferences.hpp"
#include "nuvik/push/PushEnvironment.hpp"
#include "nuvik/push/PushRelay.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"

namespace nuvik::host {

using Seconds = std::chrono::duration<double>;

struct ConfigError {
    std::string message;
    bool operator==(const ConfigError&) const = default;
};

// A configured rule that allows offering to resume a dead keeper pane.
struct RezozeResumeRule {
    std::optional<std::string> executable;
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> folder;
    bool operator==(const RezozeResumeRule&) const = default;
};

struct RezozeStart {
    std::string executable;
    std::string shell;
    bool operator==(const RezozeStart&) const = default;
};

struct APNsKeyReference {
    std::string keychainService;
    std::string keyID;
    bool operator==(const APNsKeyReference&) const = default;
};

struct APNsSettings {
    std::string teamID;
    std::string topic = "com.corvane.nuvik";
    APNsKeyReference sandboxKey{"nuvik-apns-sandbox", ""};
    APNsKeyReference productionKey{"nuvik-apns-production", ""};

    const APNsKeyReference& key(PushEnvironment environment) const {
        return environment == PushEnvironment::sandbox ? sandboxKey : productionKey;
    }
    bool operator==(const APNsSettings&) const = default;
};

struct VelmorSettings {
    std::optional<std::int64_t> port;
    std::optional<std::string> tokenPath;
    bool operator==(const VelmorSettings&) const = default;
};

struct OutboxBudget {
    std::int64_t bytes = 16'777'216;
    std::int64_t frames = 4'096;
    bool operator==(const OutboxBudget&) const = default;
};

struct HostConfig {
    struct RezozeObservation {
        std::string directory;
        bool only = false;
        std::vector<RezozeResumeRule> resumeRules;
        std::optional<RezozeStart> start;
        bool managedSend = false;
        std::set<std::string> sizeDevices;
        bool operator==(const RezozeObservation&) const = default;
    };

    static constexpr int defaultPort = 47800;

    bool agentSessionSearch = false;
    int port = defaultPort;
    bool fallsBackToAnyPort = false;
    std::set<std::string> terminalDevices;
    bool isolatedZmx = false;
    std::optional<RezozeObservation> rezoze;
    std::filesystem::path dataDirectory;
    std::vector<std::string> allowedTailscaleLogins;
    bool requireTailscaleIdentity = false;
    Seconds hookHoldTimeout{120};
    bool holdHooksWhenUnreachable = false;
    Seconds interruptWait{5};
    OutboxBudget outboxBudget;
    Seconds refreshInterval{2};
    Seconds screenInterval{0.25};
    Seconds transcriptInterval{1};
    std::string hostName;
    bool resolvesHostNameOnce = false;
    bool pushEnabled = false;
    bool pushDone = false;
    bool pushPreview = true;
    bool pushLimits = false;
    std::int64_t attachmentRetentionDays = 7;
    KeepAwakeMode keepAwakeMode = KeepAwakeMode::off;
    NotificationPreferences notificationPreferences;
    bool crashReportingEnabled = true;
    bool pushCI = true;
    std::optional<bool> githubLookups;
    bool pushRelay = false;
    std::string pushRelayOrigin{PushRelayOrigin::production};
    APNsSettings apns;
    std::optional<VelmorSettings> velmor;

    bool operator==(const HostConfig&) const = default;

    using KeeperCheck = std::function<bool(const std::filesystem::path&)>;

    static std::expected<HostConfig, ConfigError> load(const Environment& environment, const LocalHostNames& names,
                                                       const std::optional<std::filesystem::path>& executable,
                                                       const KeeperCheck& isVerifiedRezoze);
    // The running process's executable and the default keeper check.
    static std::expected<HostConfig, ConfigError> load(const Environment& environment, const LocalHostNames& names);

    static std::expected<std::filesystem::path, ConfigError> defaultDataDirectory(
        const Environment& environment, const std::optional<std::filesystem::path>& executable);
    static std::string defaultHostName(const LocalHostNames& names, const std::optional<std::string>& remembered);
    static bool needsRememberedName(const LocalHostNames& names, const std::filesystem::path& directory);
    // The attachment retention that a config.json text gives.
    static std::int64_t retentionDays(const std::optional<std::string>& text);
};

// An environment switch: "1", "true" or "yes", lower-cased, not trimmed.
bool isOn(const Environment& environment, const std::string& name);
// "0", "false" or "no", the same way.
bool isOffWord(const Environment& environment, const std::string& name);
// "~" and "~/..." under HOME.
std::string expandTilde(const std::string& path, const Environment& environment);
// HOME from the environment, else the password database.
std::filesystem::path homeDirectory(const Environment& environment);

}  // namespace nuvik::host
