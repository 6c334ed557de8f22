#pragma once
// Builders the serve command uses while composing the host: the session-source
// probes and the settings environment with its tool probes. No state.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <sys/types.h>

#include "Agents/AgentAdapters.hpp"
#include "Config/HostConfig.hpp"
#include "Process/CommandRunner.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Settings/HostSettingsEnvironment.hpp"
#include "Sockets/UnixSocket.hpp"
#include "Sources/SourceProbe.hpp"
#include "nuvik/settings/DetectedTool.hpp"

namespace nuvik::host {

class AuditLog;

namespace ExecutableLocator {
std::vector<std::filesystem::path> defaultDirectories(const std::filesystem::path& home);
// The first executable regular file called `name` in `directories`.
std::optional<std::filesystem::path> find(std::string_view name, const std::vector<std::filesystem::path>& directories);
}  // namespace ExecutableLocator

namespace TmuxParsers {
// Where tmux keeps this user's server sockets: "$TMUX_TMPDIR/tmux-<uid>", "/tmp" when unset or empty.
std::filesystem::path socketDirectory(const Environment& environment, uid_t uid);
}  // namespace TmuxParsers

enum class SettingsEnvironmentError { unavailable };
std::string_view message(SettingsEnvironmentError error);

namespace SourceRegistration {

inline constexpr std::string_view launchdLabel = "com.corvane.nuvik-host";

// The Claude Code and Codex adapters over the agents' files under `home`,
// working on `executor`; the sources the probes make share them.
AgentAdapters agentAdapters(boost::asio::any_io_executor executor, const std::filesystem::path& home,
                            std::shared_ptr<CommandRunner> runner);

// Probes for this configuration, in the order the detector asks them.
// With an audit log the keeper source also offers and runs resumes.
std::vector<SourceProbe> probes(const HostConfig& config, AgentAdapters adapters = {},
                                std::shared_ptr<AuditLog> audit = {});
// The standard probes; `home` and `environment` say where tools live.
std::vector<SourceProbe> probes(const std::filesystem::path& home, const Environment& environment,
                                AgentAdapters adapters = {});

// Whether the host runs as the user's service unit (which sets XPC_SERVICE_NAME).
bool runsUnderLaunchd(const Environment& environment);
// The first of the GitHub CLI's usual paths that is an executable file.
std::optional<std::filesystem::path> githubCLIPath();

boost::asio::awaitable<std::vector<DetectedTool>> terminalTools(std::vector<SourceProbe> probes,
                                                                std::vector<std::string> active);
std::vector<DetectedTool> fixtureTerminals(const std::vector<std::string>& active);
const std::vector<DetectedTool>& fixtureMachine();
std::filesystem::path fixtureHome(const std::filesystem::path& dataDirectory);

// Whether anything answers HTTP at `baseURL` + "status" within 1 s. Blocks.
bool daemonAnswersBlocking(const std::string& baseURL);
// The same, run on `blocking` so no io thread waits on the network.
boost::asio::awaitable<bool> daemonAnswers(std::string baseURL, boost::asio::any_io_executor blocking);

std::expected<HostSettingsEnvironment, SettingsEnvironmentError> settingsEnvironment(
    const HostConfig& config, bool fixtures, HostSettingsEnvironment::Restart restart);

}  // namespace SourceRegistration
}  // namespace nuvik::host
