#include "HostStatus/MachineTools.hpp"

#include <boost/describe.hpp>

#include "Config/HostConfig.hpp"
#include "Process/CommandRunner.hpp"
#include "Sources/SourceRegistration.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/coding/WireCoder.hpp"

namespace nuvik::host {
namespace machinetools {

// What is read of `tailscale status --json`; every other key is ignored.
struct TailscaleStatus {
    std::optional<std::string> BackendState;
    bool operator==(const TailscaleStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(TailscaleStatus, (), (BackendState))
NUVIK_WIRE_CODABLE(TailscaleStatus);
NUVIK_WIRE_RECORD(TailscaleStatus)

}  // namespace machinetools

namespace {
using machinetools::TailscaleStatus;

using State = DetectedTool::State;

DetectedTool tailscaleRow(State state, std::optional<std::string> hint) {
    return {"tailscale", "Tailscale", DetectedTool::Kind::network, state, std::move(hint)};
}

DetectedTool notAnswering() {
    return tailscaleRow(State::available, "Tailscale is installed but does not answer.");
}

DetectedTool tailscaleRow(const std::string& backendState) {
    if (backendState == "Running") return tailscaleRow(State::connected, std::nullopt);
    if (backendState == "NeedsLogin" || backendState == "NeedsMachineAuth")
        return tailscaleRow(State::available, "Sign in to Tailscale on this Mac.");
    if (backendState == "Stopped") return tailscaleRow(State::available, "Tailscale is off. Turn it on in the menu bar.");
    if (backendState == "Starting") return tailscaleRow(State::available, "Tailscale is starting.");
    return notAnswering();
}

std::vector<std::filesystem::path> pathFolders(const Environment& environment) {
    std::vector<std::filesystem::path> folders;
    auto path = environment.find("PATH");
    if (path == environment.end()) return folders;
    std::string_view rest = path->second;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto piece = rest.substr(0, colon);
        // Only absolute folders: a relative one would depend on where the host runs.
        if (!piece.empty() && piece.front() == '/') folders.emplace_back(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace

MachineTools::MachineTools(std::shared_ptr<CommandRunner> runner, Locate locate)
    : runner_(std::move(runner)), locate_(std::move(locate)) {}

boost::asio::awaitable<std::vector<DetectedTool>> MachineTools::detect(std::optional<bool> githubLookups) const {
    std::vector<DetectedTool> rows;
    auto asking = tailscale();
    rows.push_back(co_await std::move(asking));
    rows.push_back(githubCLI(githubLookups));
    rows.push_back(opencode());
    co_return rows;
}

boost::asio::awaitable<DetectedTool> MachineTools::tailscale() const {
    auto executable = locate_ ? locate_("tailscale") : std::nullopt;
    if (!executable)
        co_return tailscaleRow(State::notInstalled, "Install Tailscale so the phone can reach this Mac away from home.");
    if (!runner_) co_return notAnswering();
    CommandRequest request(executable->string(), {"status", "--json", "--peers=false"}, std::nullopt,
                           std::chrono::seconds(3), tailscaleOutputLimit);
    std::optional<CommandOutcome> outcome;
    try {
        auto running = runner_->run(std::move(request));
        outcome = co_await std::move(running);
    } catch (...) {
        co_return notAnswering();
    }
    if (!*outcome) co_return notAnswering();
    const CommandResult& result = **outcome;
    if (result.status != 0 || result.truncated) co_return notAnswering();
    auto status = WireCoding::decoder().decode<TailscaleStatus>(result.stdout_);
    if (!status || !status->BackendState) co_return notAnswering();
    co_return tailscaleRow(*status->BackendState);
}

DetectedTool MachineTools::githubCLI(std::optional<bool> lookups) const {
    DetectedTool row{"gh", "GitHub CLI", DetectedTool::Kind::developerTool, State::connected, std::nullopt};
    if (!(locate_ && locate_("gh"))) {
        row.state = State::notInstalled;
        row.hint = "Install gh to see pull requests and CI on the phone.";
    } else if (lookups == false) {
        row.state = State::off;
        row.hint = "Turn on GitHub lookups to see pull requests and CI.";
    }
    return row;
}

DetectedTool MachineTools::opencode() const {
    DetectedTool row{"opencode", "OpenCode", DetectedTool::Kind::agent, State::connected, std::nullopt};
    if (!(locate_ && locate_("opencode"))) {
        row.state = State::notInstalled;
        row.hint = "Not found on this Mac. Install OpenCode to start it from the phone.";
    }
    return row;
}

MachineTools::Locate MachineTools::finder(const Environment& environment) {
    auto folders = pathFolders(environment);
    for (auto& folder : ExecutableLocator::defaultDirectories(homeDirectory(environment))) folders.push_back(folder);
    return [folders](std::string_view name) -> std::optional<std::filesystem::path> {
        if (name != "tailscale" && name != "gh" && name != "opencode") return std::nullopt;
        return ExecutableLocator::find(name, folders);
    };
}

}  // namespace nuvik::host
