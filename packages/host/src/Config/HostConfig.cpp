#include "Config/HostConfig.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

#include "Config/HostPortRecord.hpp"
#include "Config/TevraAutoDiscovery.hpp"
#include "Text/SignedDecimal.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

BOOST_DESCRIBE_STRUCT(RezozeResumeRule, (), (executable, arguments, folder))
NUVIK_WIRE_CODABLE(RezozeResumeRule);
NUVIK_WIRE_RECORD(RezozeResumeRule)

namespace configfile {

// The "velmor" object of config.json.
struct VelmorFile {
    std::optional<bool> enabled;
    std::optional<std::int64_t> port;
    std::optional<std::string> tokenPath;
    bool operator==(const VelmorFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(VelmorFile, (), (enabled, port, tokenPath))
NUVIK_WIRE_CODABLE(VelmorFile);
NUVIK_WIRE_RECORD(VelmorFile)

// config.json: every key optional, unknown keys ignored, a wrong type fails.
struct ConfigFile {
    std::optional<bool> agentSessionSearch;
    std::optional<std::int64_t> port;
    std::optional<std::vector<std::string>> allowedTailscaleLogins;
    std::optional<bool> requireTailscaleIdentity;
    std::optional<std::vector<RezozeResumeRule>> rezozeResumeRules;
    std::optional<std::int64_t> hookHoldTimeoutSeconds;
    std::optional<std::string> hostName;
    std::optional<bool> pushEnabled;
    std::optional<bool> pushDone;
    std::optional<bool> pushPreview;
    std::optional<bool> pushLimits;
    std::optional<bool> pushCI;
    std::optional<bool> githubLookups;
    std::optional<bool> pushRelay;
    std::optional<std::string> pushRelayURL;
    std::optional<std::string> apnsTeamId;
    std::optional<std::string> apnsTopic;
    std::optional<std::string> apnsSandboxKeyId;
    std::optional<std::string> apnsSandboxKeychainService;
    std::optional<std::string> apnsProductionKeyId;
    std::optional<std::string> apnsProductionKeychainService;
    std::optional<VelmorFile> velmor;
    std::optional<std::string> attachmentRetentionDays;
    std::optional<KeepAwakeMode> keepAwakeMode;
    std::optional<NotificationPreferences> notificationPreferences;
    std::optional<bool> crashReportingEnabled;
};
BOOST_DESCRIBE_STRUCT(ConfigFile, (),
                      (agentSessionSearch, port, allowedTailscaleLogins, requireTailscaleIdentity, rezozeResumeRules,
                       hookHoldTimeoutSeconds, hostName, pushEnabled, pushDone, pushPreview, pushLimits, pushCI,
                       githubLookups, pushRelay, pushRelayURL, apnsTeamId, apnsTopic, apnsSandboxKeyId,
                       apnsSandboxKeychainService, apnsProductionKeyId, apnsProductionKeychainService, velmor,
                       attachmentRetentionDays, keepAwakeMode, notificationPreferences, crashReportingEnabled))
NUVIK_WIRE_CODABLE(ConfigFile);
NUVIK_WIRE_RECORD(ConfigFile)

}  // namespace configfile

namespace {

using configfile::ConfigFile;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::string> variable(const Environment& environment, const std::string& name) {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

std::set<std::string> commaPieces(const std::string& text) {
    std::set<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) pieces.insert(text.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

// Reads config.json; a file that cannot be read, or holds nothing, counts as
// empty (the settings writer treats an empty file the same way).
std::expected<ConfigFile, ConfigError> readConfigFile(const std::filesystem::path& directory) {
    std::ifstream in(directory / "config.json", std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(directory / "config.json", ec)) return ConfigFile{};
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad() || buffer.view().empty()) return ConfigFile{};
    auto decoded = WireCoding::decoder().decode<ConfigFile>(buffer.str());
    if (!decoded) return std::unexpected(ConfigError{"config.json: " + decoded.error().message()});
    return std::move(*decoded);
}

}  // namespace

bool isOn(const Environment& environment, const std::string& name) {
    auto value = variable(environment, name);
    if (!value) return false;
    auto word = lowered(*value);
    return word == "1" || word == "true" || word == "yes";
}

bool isOffWord(const Environment& environment, const std::string& name) {
    auto value = variable(environment, name);
    if (!value) return false;
    auto word = lowered(*value);
    return word == "0" || word == "false" || word == "no";
}

std::filesystem::path homeDirectory(const Environment& environment) {
    if (auto home = variable(environment, "HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string expandTilde(const std::string& path, const Environment& environment) {
    if (path == "~") return homeDirectory(environment).string();
    if (path.starts_with("~/")) return (homeDirectory(environment) / path.substr(2)).string();
    return path;
}

std::expected<std::filesystem::path, ConfigError> HostConfig::defaultDataDirectory(
    const Environment& environment, const std::optional<std::filesystem::path>& executable) {
    if (auto dir = variable(environment, "NUVIK_DATA_DIR"); dir && !dir->empty())
        return std::filesystem::path(expandTilde(*dir, environment));
    std::filesystem::path support;
    if (auto xdg = variable(environment, "XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        support = *xdg;
    else
        support = homeDirectory(environment) / ".local/share";
    auto bundled = BundledHelper::dataDirectory(executable, support);
    if (!bundled) return std::unexpected(ConfigError{BundledHelper::unidentifiedMessage});
    if (*bundled) return **bundled;
    return support / "Nuvik";
}

std::string HostConfig::defaultHostName(const LocalHostNames& names, const std::optional<std::string>& remembered) {
    std::optional<std::string> computer = names.computerName ? names.computerName() : std::nullopt;
    if (computer) {
        auto trimmed = trimmedWhitespace(*computer);
        if (!trimmed.empty()) return text::prefixGraphemes(trimmed, 64);
    }
    if (remembered && !remembered->empty()) return *remembered;
    auto all = names.all();
    std::string name = all.empty() ? std::string("localhost") : all.front();
    if (name.ends_with(".local")) name.resize(name.size() - 6);
    return text::prefixGraphemes(name, 64);
}

bool HostConfig::needsRememberedName(const LocalHostNames& names, const std::filesystem::path& directory) {
    std::optional<std::string> computer = names.computerName ? names.computerName() : std::nullopt;
    if (computer && !trimmedWhitespace(*computer).empty()) return false;
    return !HostNameMemory::read(directory);
}

std::int64_t HostConfig::retentionDays(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 7;
    auto parsed = parseSignedDecimal(*text);
    if (!parsed) return 7;
    const std::int64_t value = *parsed;
    for (std::int64_t choice : {1, 7, 30, 0})
        if (value == choice) return value;
    return 7;
}

std::expected<HostConfig, ConfigError> HostConfig::load(const Environment& environment, const LocalHostNames& names) {
    return load(environment, names, PlatformProcess::currentExecutablePath(), TevraAutoDiscovery::defaultVerifiedRezoze);
}

std::expected<HostConfig, ConfigError> HostConfig::load(const Environment& environment, const LocalHostNames& names,
                                                        const std::optional<std::filesystem::path>& executable,
                                                        const KeeperCheck& isVerifiedRezoze) {
    auto directory = defaultDataDirectory(environment, executable);
    if (!directory) return std::unexpected(directory.error());
    auto read = readConfigFile(*directory);
    if (!read) return std::unexpected(read.error());
    const ConfigFile& file = *read;

    HostConfig config;
    config.dataDirectory = *directory;

    // A narrowing of an out-of-range port would silently listen elsewhere.
    if (file.port && (*file.port < 0 || *file.port > 65535))
        return std::unexpected(ConfigError{"config.json: \"port\" must be between 0 and 65535"});
    config.port = file.port ? static_cast<int>(*file.port) : defaultPort;
    config.hookHoldTimeout = Seconds(file.hookHoldTimeoutSeconds
                                         ? std::clamp<std::int64_t>(*file.hookHoldTimeoutSeconds, 5, 540)
                                         : 120);
    config.allowedTailscaleLogins = file.allowedTailscaleLogins.value_or(std::vector<std::string>{});
    config.requireTailscaleIdentity = file.requireTailscaleIdentity.value_or(!config.allowedTailscaleLogins.empty());

    if (file.hostName) {
        config.hostName = *file.hostName;
    } else {
        config.hostName = defaultHostName(names, HostNameMemory::read(*directory));
    }

    if (file.apnsTeamId) config.apns.teamID = *file.apnsTeamId;
    if (file.apnsTopic) config.apns.topic = *file.apnsTopic;
    if (file.apnsSandboxKeyId) config.apns.sandboxKey.keyID = *file.apnsSandboxKeyId;
    if (file.apnsSandboxKeychainService) config.apns.sandboxKey.keychainService = *file.apnsSandboxKeychainService;
    if (file.apnsProductionKeyId) config.apns.productionKey.keyID = *file.apnsProductionKeyId;
    if (file.apnsProductionKeychainService)
        config.apns.productionKey.keychainService = *file.apnsProductionKeychainService;

    if (file.velmor && file.velmor->enabled.value_or(false))
        config.velmor = VelmorSettings{file.velmor->port, file.velmor->tokenPath};

    config.pushEnabled = file.pushEnabled.value_or(false) || isOn(environment, "NUVIK_PUSH");
    config.pushDone = file.pushDone.value_or(false) || isOn(environment, "NUVIK_PUSH_DONE");
    config.pushPreview = file.pushPreview.value_or(true);

    // Keeper observation: ONLY_DIRECTORY, DIRECTORY, DISABLE, then discovery.
    auto checkedExecutable = [&]() -> std::optional<std::string> {
        auto named = variable(environment, "NUVIK_REZOZE_EXECUTABLE");
        if (!named || named->empty() || !isVerifiedRezoze(*named)) return std::nullopt;
        return named;
    };
    auto only = variable(environment, "NUVIK_REZOZE_ONLY_DIRECTORY");
    if (only && only->empty()) only.reset();
    if (only) {
        config.rezoze = TevraAutoDiscovery::makeObservation(*only, true, checkedExecutable(), environment);
    } else if (auto dir = variable(environment, "NUVIK_REZOZE_DIRECTORY")) {
        config.rezoze = TevraAutoDiscovery::makeObservation(*dir, false, checkedExecutable(), environment);
    } else if (!isOn(environment, "NUVIK_REZOZE_DISABLE")) {
        if (auto found = TevraAutoDiscovery::discoveredRezozeExecutable(environment, executable, isVerifiedRezoze))
            config.rezoze = TevraAutoDiscovery::makeObservation((*directory / "tevra").string(), false,
                                                                found->string(), environment);
    }
    if (config.rezoze) config.rezoze->resumeRules = file.rezozeResumeRules.value_or(std::vector<RezozeResumeRule>{});

    config.agentSessionSearch = file.agentSessionSearch.value_or(false);
    config.pushCI = file.pushCI.value_or(true);
    config.githubLookups = file.githubLookups;
    config.pushRelay = file.pushRelay.value_or(false) || isOn(environment, "NUVIK_PUSH_RELAY");
    config.pushLimits = file.pushLimits.value_or(false) || isOn(environment, "NUVIK_PUSH_LIMITS");
    if (file.pushRelayURL)
        if (auto origin = PushRelayOrigin::normalized(*file.pushRelayURL); origin && PushRelayOrigin::isKnown(*origin))
            config.pushRelayOrigin = *origin;
    config.attachmentRetentionDays = retentionDays(file.attachmentRetentionDays);
    config.keepAwakeMode = file.keepAwakeMode.value_or(KeepAwakeMode::off);
    config.notificationPreferences = file.notificationPreferences.value_or(NotificationPreferences::defaults()).sanitized();
    if (isOffWord(environment, "NUVIK_CRASH_REPORTING")) config.crashReportingEnabled = false;
    else config.crashReportingEnabled = file.crashReportingEnabled.value_or(true);

    config.resolvesHostNameOnce = file.hostName ? false : needsRememberedName(names, *directory);

    if (auto devices = variable(environment, "NUVIK_TERMINAL_DEVICES")) config.terminalDevices = commaPieces(*devices);
    if (isOn(environment, "NUVIK_ZMX_ONLY")) {
        auto zmx = variable(environment, "ZMX_DIR");
        if (!zmx || !zmx->starts_with('/') || *zmx == "/")
            return std::unexpected(ConfigError{"NUVIK_ZMX_ONLY needs ZMX_DIR set to an absolute folder other than \"/\""});
        config.isolatedZmx = true;
    }
    return config;
}

}  // namespace nuvik::host
