#pragma once
// Parses `ssh-tunnel` arguments and runs ssh in the foreground with the
// tunnel's fixed argument vector (never through a shell).
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "Config/HostConfig.hpp"
#include "SSHTunnel/SSHTunnelSpec.hpp"

namespace nuvik::host {

// ssh could not be started at all.
struct SSHLaunchError {
    std::filesystem::path path;
    std::error_code code;
    std::string message() const;
    bool operator==(const SSHLaunchError&) const = default;
};

// What ends a tunnel run before ssh's own exit status exists.
struct SSHTunnelFailure : std::variant<SSHTunnelError, SSHLaunchError> {
    using variant::variant;
    std::string message() const;
};

namespace SSHTunnelRunner {

// Both ends default to the host's own default port.
inline constexpr std::int64_t defaultPort = HostConfig::defaultPort;

using Output = std::function<void(std::string_view line)>;
using LocateSSH = std::function<std::optional<std::filesystem::path>()>;
using Launch = std::function<std::expected<int, SSHLaunchError>(const std::filesystem::path& program,
                                                                const std::vector<std::string>& arguments)>;

// The arguments after "ssh-tunnel".
std::expected<SSHTunnelCommand, SSHTunnelError> parse(const std::vector<std::string>& arguments);

// `preferred` when it is an executable file, else the first "ssh" in `directories`.
std::optional<std::filesystem::path> findSSH(const std::filesystem::path& preferred,
                                             const std::vector<std::filesystem::path>& directories);
// /usr/bin/ssh, else the usual tool folders of this user.
std::optional<std::filesystem::path> locateSSH();

// Prints the command line (print-only) or runs ssh; gives ssh's exit status.
// Empty `locate`/`launch` use locateSSH() and runProcess().
std::expected<int, SSHTunnelFailure> run(const SSHTunnelCommand& command, const Output& output,
                                         const LocateSSH& locate = {}, const Launch& launch = {});

// Runs the program with this process's environment and terminal, waits for it
// and gives its exit status (128 + the signal number when a signal ended it).
std::expected<int, SSHLaunchError> runProcess(const std::filesystem::path& path,
                                              const std::vector<std::string>& arguments);

}  // namespace SSHTunnelRunner
}  // namespace nuvik::host
