#include "Settings/SettingsCommands.hpp"

#include "Config/HostConfig.hpp"
#include "Hooks/HookSocket.hpp"
#include "LocalCommand/NuvikCLIClient.hpp"
#include "Settings/HostSettingsFile.hpp"
#include "Settings/KeepAwakeCommandRequest.hpp"
#include "nuvik/settings/SettingChange.hpp"

namespace nuvik::host::SettingsCommands {
namespace {

std::expected<std::filesystem::path, std::string> dataDirectory(const Environment& environment) {
    auto directory = HostConfig::defaultDataDirectory(environment, PlatformProcess::currentExecutablePath());
    if (!directory) return std::unexpected(directory.error().message);
    return *directory;
}

// Only a host that cannot be reached leaves the change to config.json; one
// that answered has either applied it or refused it.
bool noHostAnswered(const NuvikCLI::ClientError& error) {
    const auto* transport = std::get_if<UnixSocketClient::Failure>(&error);
    return transport && (*transport == UnixSocketClient::Failure::unavailable ||
                         *transport == UnixSocketClient::Failure::timedOut);
}

std::string refusalMessage(const NuvikCLI::ClientError& error) {
    if (const auto* failure = std::get_if<LocalCommand::Failure>(&error)) return failure->message;
    return "The running nuvik-host sent a reply that could not be read; the keep-awake mode may not have changed.";
}

std::expected<void, std::string> writeSetting(const std::filesystem::path& directory, SettingChange change) {
    auto written = HostSettingsFile::write({std::move(change)}, directory);
    if (!written) return std::unexpected(HostSettingsFile::message(written.error()));
    return {};
}

}  // namespace

std::expected<int, std::string> runKeepAwake(std::optional<KeepAwakeMode> mode, const Environment& environment,
                                             const Output& output) {
    auto directory = dataDirectory(environment);
    if (!directory) return std::unexpected(directory.error());
    if (!mode) {
        auto config = HostConfig::load(environment, LocalHostNames::system());
        if (!config) return std::unexpected(config.error().message);
        output(rawValue(config->keepAwakeMode));
        return 0;
    }

    const std::string raw(rawValue(*mode));
    NuvikCLI::Client client(HookSocket::address(*directory), keepAwakeTimeoutSeconds);
    auto answered = client.post<KeepAwakeMode>(keepAwakeRoute, KeepAwakeCommandRequest{*mode});
    if (!answered) {
        if (!noHostAnswered(answered.error())) return std::unexpected(refusalMessage(answered.error()));
        // The host reads the file when it next starts.
        auto written =
            writeSetting(*directory, SettingChange{std::string(HostSettingKey::keepAwakeMode), SettingValue::string(raw)});
        if (!written) return std::unexpected(written.error());
    }
    output(raw);
    return 0;
}

std::expected<void, std::string> setVelmor(bool enabled, const Environment& environment) {
    auto directory = dataDirectory(environment);
    if (!directory) return std::unexpected(directory.error());
    return writeSetting(*directory,
                        SettingChange{std::string(HostSettingKey::velmorEnabled), SettingValue::boolean(enabled)});
}

std::expected<int, std::string> runVelmor(NuvikCommandLine::VelmorAction action, const Environment& environment,
                                          const Output& output) {
    using NuvikCommandLine::VelmorAction;
    if (action == VelmorAction::status) {
        auto config = HostConfig::load(environment, LocalHostNames::system());
        if (!config) return std::unexpected(config.error().message);
        output(config->velmor ? "velmor earnings card: on" : "velmor earnings card: off");
        return 0;
    }
    const bool enabled = action == VelmorAction::enable;
    if (auto set = setVelmor(enabled, environment); !set) return std::unexpected(set.error());
    output(enabled ? "velmor earnings card: on. Restart nuvik-host to apply."
                   : "velmor earnings card: off. Restart nuvik-host to apply.");
    return 0;
}

}  // namespace nuvik::host::SettingsCommands
