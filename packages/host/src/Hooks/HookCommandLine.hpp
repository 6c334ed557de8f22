#pragma once
// Recognition of the hook command lines this program writes into the agents'
// settings: `'<executable>' hook <agent> <event> --socket '<socket>'`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::HookCommandLine {

// Whether `event` is one the hook command takes for the agent ("claude", or
// the Codex list for any other agent).
bool acceptsEvent(std::string_view agent, std::string_view event);

// The path inside a token quoted exactly as the installer quotes it
// ("'/...'", inner quotes as '\''); none for any other spelling.
std::optional<std::string> installedPath(std::string_view token);

// A command line of ours for the agent: a quoted nuvik-host (any directory),
// or exactly `executablePath` when one is given.
bool isInstalledCommand(std::string_view command, std::string_view agent,
                        const std::optional<std::filesystem::path>& executablePath);

}  // namespace nuvik::host::HookCommandLine
