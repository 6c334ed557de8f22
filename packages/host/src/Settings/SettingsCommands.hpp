#pragma once
// `nuvik-host keep-awake` and `nuvik-host integrations velmor`.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "CommandLine/Command.hpp"
#include "Platform/PlatformProcess.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"

namespace nuvik::host::SettingsCommands {

using Output = std::function<void(std::string_view line)>;

inline constexpr std::string_view keepAwakeRoute = "/cli/keep-awake";
inline constexpr int keepAwakeTimeoutSeconds = 3;

// No mode: prints the configured mode. A mode: asks the running host to
// switch; only when no host answers at all is the mode written to config.json
// for the next start. A host's refusal or unreadable answer is the error.
// The exit status, or the message of the failure.
std::expected<int, std::string> runKeepAwake(std::optional<KeepAwakeMode> mode, const Environment& environment,
                                             const Output& output);

std::expected<int, std::string> runVelmor(NuvikCommandLine::VelmorAction action, const Environment& environment,
                                          const Output& output);

// Writes "velmor.enabled" into config.json of the data directory.
std::expected<void, std::string> setVelmor(bool enabled, const Environment& environment);

}  // namespace nuvik::host::SettingsCommands
