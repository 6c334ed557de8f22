#pragma once
// `nuvik-host hooks status|install|uninstall`: the hook entries in Claude
// Code's and Codex's settings under the user's home directory.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/PlatformProcess.hpp"

namespace nuvik::host::HookCommands {

inline constexpr int permissionTimeout = 130;
inline constexpr int eventTimeout = 5;

// Runs `action` ("status", "install" or "uninstall"), handing each result
// line to `print` as soon as it is known; the exit status, or the message of
// the error that ended the command.
std::expected<int, std::string> run(std::string_view action, const Environment& environment,
                                     const std::function<void(std::string_view)>& print);

}  // namespace nuvik::host::HookCommands
