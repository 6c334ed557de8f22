#pragma once
// The small facts the terminal probes read about each terminal tool: where it
// keeps its sockets, which of them answer, and what its status command says.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {

namespace ZellijParsers {
// Where running Zellij sessions keep their sockets, most likely first:
// ZELLIJ_SOCKET_DIR when set; else $XDG_RUNTIME_DIR/zellij, then the temporary
// folder's "zellij-<uid>"; each with "contract_version_1" appended.
std::vector<std::filesystem::path> socketDirectories(const Environment& environment, uid_t uid);
}  // namespace ZellijParsers

namespace WezTermParsers {
// $XDG_RUNTIME_DIR/wezterm when that variable is an absolute path, else
// ".local/share/wezterm" in the home folder.
std::filesystem::path runtimeDirectory(const Environment& environment, const std::filesystem::path& home);
// WEZTERM_UNIX_SOCKET, then the runtime folder's "sock" and "gui-sock-*"
// (first 256 names, sorted), each once; only those that accept a connection, at most 16.
std::vector<std::filesystem::path> listeningSockets(const Environment& environment,
                                                    const std::filesystem::path& runtimeDirectory);
}  // namespace WezTermParsers

namespace KittyProtocol {
inline constexpr std::string_view needsSetup =
    "needs remote control turned on (allow_remote_control and listen_on in kitty.conf)";

struct Sockets {
    bool kittyRunning = false;
    std::vector<std::filesystem::path> sockets;
    bool operator==(const Sockets&) const = default;
};
// The remote-control sockets of this user's kitty processes, read from /proc
// (`procRoot`): a process is kitty when the first word of its argv[0] ends in
// "/kitty" or is "kitty"; its sockets are the named Unix sockets among its open
// files that accept a connection. At most 32 processes and 16 sockets.
Sockets sockets(const std::filesystem::path& procRoot = "/proc");
}  // namespace KittyProtocol

struct CmuxSocketStatus {
    std::string mode;        // at most 32 characters
    std::string socketPath;  // absolute, at most 1024 characters
    bool admitsNuvik() const { return mode == "automation" || mode == "allowAll"; }
    bool operator==(const CmuxSocketStatus&) const = default;
};

namespace CmuxProtocol {
inline constexpr std::string_view needsSetup = "needs Settings > Automation > Socket Control Mode: Automation mode";
// What `cmux socket-status --json` printed; none unless it is a JSON object
// with a text mode ("effective_mode", else "configured_mode") and an absolute "socket_path".
std::optional<CmuxSocketStatus> status(std::string_view json);
}  // namespace CmuxProtocol

namespace RexCLI {
inline constexpr std::size_t maxOutputBytes = 524'288;
inline constexpr std::chrono::seconds commandTimeout{3};
// The first executable "rex" in `directories`, then in the Rex application's
// own folders. The search path is never consulted.
std::optional<std::filesystem::path> findExecutable(const std::vector<std::filesystem::path>& directories);
// `rex ls --json`.
CommandRequest listRequest(const std::string& executable);
}  // namespace RexCLI

namespace ParadevParsers {
// PARADEV_HOME_DIR, SUPERSET_HOME_DIR (absolute values only), then ~/.paradev
// and ~/.superset: the first that exists.
std::optional<std::filesystem::path> defaultHomeDirectory(const Environment& environment,
                                                          const std::filesystem::path& home);
}  // namespace ParadevParsers

namespace T3CodeParsers {
// T3CODE_DATA_DIR, $T3_HOME/userdata (absolute values only), then
// ~/.t3/userdata and ~/.t3code/userdata: the first that exists.
std::optional<std::filesystem::path> defaultDataDirectory(const Environment& environment,
                                                          const std::filesystem::path& home);
}  // namespace T3CodeParsers

namespace ClaudeCode {
// ~/.local/bin/claude, /opt/homebrew/bin/claude or /usr/local/bin/claude,
// whichever is an executable file first. The search path is never consulted.
std::optional<std::filesystem::path> findClaude(const std::filesystem::path& home);
}  // namespace ClaudeCode

// A regular file (links followed) that this user may execute.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace nuvik::host
