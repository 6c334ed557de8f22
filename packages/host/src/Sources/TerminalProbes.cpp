#include "Sources/TerminalProbes.hpp"

#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "Sockets/UnixSocket.hpp"
#include "Sources/SourceRegistration.hpp"

namespace nuvik::host::SourceRegistration {
namespace fs = std::filesystem;
using Status = SourceProbe::Status;
using Check = SourceProbe::Check;

namespace {

constexpr std::size_t socketLimit = 32;

bool pathExists(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<fs::path> located(const TerminalProbeContext& context, std::string_view name,
                                std::optional<fs::path> fallback = std::nullopt) {
    if (auto found = ExecutableLocator::find(name, ExecutableLocator::defaultDirectories(context.home))) return found;
    if (fallback && isExecutableFile(*fallback)) return fallback;
    return std::nullopt;
}

// Coroutines take their inputs by value: the probe that calls them may be gone before they end.

boost::asio::awaitable<Status> zellijCheck(std::optional<fs::path> zellij, TerminalProbeContext context) {
    if (!zellij) co_return Status::inactive();
    for (const auto& directory : ZellijParsers::socketDirectories(context.environment, ::getuid()))
        if (!UnixSocket::listening(directory, socketLimit).empty()) co_return Status::active();
    co_return Status::inactive();
}

boost::asio::awaitable<Status> weztermCheck(std::optional<fs::path> wezterm, TerminalProbeContext context) {
    if (!wezterm) co_return Status::inactive();
    fs::path runtime = WezTermParsers::runtimeDirectory(context.environment, context.home);
    bool any = !WezTermParsers::listeningSockets(context.environment, runtime).empty();
    co_return any ? Status::active() : Status::inactive();
}

boost::asio::awaitable<Status> kittyCheck(bool installed, TerminalProbeContext context) {
    if (!installed) co_return Status::inactive();
    KittyProtocol::Sockets found = KittyProtocol::sockets();
    context.claim("kitty", !found.sockets.empty());
    if (!found.sockets.empty()) co_return Status::active();
    if (found.kittyRunning) co_return Status::needsSetup(std::string(KittyProtocol::needsSetup));
    co_return Status::inactive();
}

boost::asio::awaitable<Status> cmuxCheck(std::optional<fs::path> cmux, TerminalProbeContext context,
                                         std::shared_ptr<SharedValue<std::optional<std::string>>> socket) {
    auto asking = cmuxStatus(cmux, context.runner);
    std::optional<CmuxSocketStatus> status = co_await std::move(asking);
    Status answer = Status::inactive();
    if (!status) {
        socket->set(std::nullopt);
    } else {
        socket->set(status->socketPath);
        if (UnixSocket::isListening(status->socketPath))
            answer = status->admitsNuvik() ? Status::active() : Status::needsSetup(std::string(CmuxProtocol::needsSetup));
    }
    context.claim("cmux", answer == Status::active());
    co_return answer;
}

boost::asio::awaitable<Status> rexCheck(std::optional<fs::path> rex, std::shared_ptr<CommandRunner> runner) {
    if (!rex || !runner) co_return Status::inactive();
    auto running = runner->run(RexCLI::listRequest(rex->string()));
    CommandOutcome outcome = co_await std::move(running);
    bool listed = outcome && outcome->status == 0 && !outcome->truncated;
    co_return listed ? Status::active() : Status::inactive();
}

boost::asio::awaitable<Status> folderHolds(FolderLookup lookup, std::vector<std::string> names) {
    std::optional<fs::path> folder = lookup();
    if (!folder) co_return Status::inactive();
    for (const auto& name : names)
        if (pathExists(*folder / name)) co_return Status::active();
    co_return Status::inactive();
}

boost::asio::awaitable<Status> plainTerminalCheck(TerminalProbeContext context) {
    auto directories = ExecutableLocator::defaultDirectories(context.home);
    bool agents = ClaudeCode::findClaude(context.home) || ExecutableLocator::find("codex", directories) ||
                  ExecutableLocator::find("agy", directories) || pathExists(context.home / ".claude/sessions") ||
                  pathExists(context.home / ".codex/sessions") || pathExists(context.home / ".gemini/antigravity-cli/presence");
    co_return agents ? Status::active() : Status::inactive();
}

}  // namespace

boost::asio::awaitable<std::optional<CmuxSocketStatus>> cmuxStatus(std::optional<fs::path> cmux,
                                                                   std::shared_ptr<CommandRunner> runner) {
    if (!cmux || !runner) co_return std::nullopt;
    CommandRequest request(cmux->string(), {"socket-status", "--json"}, std::nullopt, std::chrono::seconds(3), 65'536);
    auto running = runner->run(std::move(request));
    CommandOutcome outcome = co_await std::move(running);
    if (!outcome || outcome->status != 0) co_return std::nullopt;
    co_return CmuxProtocol::status(outcome->stdout_);
}

// The sources these probes choose are not built yet: `make` stays empty, so an
// active answer is reported as not served.

SourceProbe zellijProbe(const TerminalProbeContext& context) {
    std::optional<fs::path> zellij = located(context, "zellij");
    return SourceProbe("zellij", "Zellij", Check([zellij, context] { return zellijCheck(zellij, context); }), {},
                       std::nullopt, {});
}

SourceProbe weztermProbe(const TerminalProbeContext& context) {
    std::optional<fs::path> wezterm = located(context, "wezterm", "/Applications/WezTerm.app/Contents/MacOS/wezterm");
    return SourceProbe("wezterm", "WezTerm", Check([wezterm, context] { return weztermCheck(wezterm, context); }),
                       {}, std::nullopt, {});
}

SourceProbe kittyProbe(const TerminalProbeContext& context) {
    bool installed = located(context, "kitty").has_value() || pathExists("/Applications/kitty.app");
    return SourceProbe("kitty", std::nullopt, Check([installed, context] { return kittyCheck(installed, context); }),
                       {}, std::nullopt, {});
}

SourceProbe cmuxProbe(const TerminalProbeContext& context) {
    std::optional<fs::path> cmux = located(context, "cmux", "/Applications/cmux.app/Contents/Resources/bin/cmux");
    // The socket the last check found; the source built after that check uses it.
    auto socket = std::make_shared<SharedValue<std::optional<std::string>>>();
    return SourceProbe("cmux", std::nullopt,
                       Check([cmux, context, socket] { return cmuxCheck(cmux, context, socket); }), {}, std::nullopt,
                       {});
}

SourceProbe rexProbe(const TerminalProbeContext& context, std::optional<fs::path> rexPath) {
    bool installed = rexPath.has_value();
    return SourceProbe("rex", "Rex", Check([rexPath, runner = context.runner] { return rexCheck(rexPath, runner); }),
                       [installed] { return installed; }, "Start Rex and Nuvik picks it up.", {});
}

SourceProbe paradevProbe(const TerminalProbeContext& context, FolderLookup homeDirectory) {
    if (!homeDirectory)
        homeDirectory = [environment = context.environment, home = context.home] {
            return ParadevParsers::defaultHomeDirectory(environment, home);
        };
    return SourceProbe("paradev", "Paradev",
                       Check([homeDirectory] { return folderHolds(homeDirectory, {"local.db"}); }),
                       [homeDirectory] { return homeDirectory().has_value(); },
                       "Open a workspace in Paradev and Nuvik picks it up in read-only mode.", {});
}

SourceProbe t3codeProbe(const TerminalProbeContext& context, FolderLookup dataDirectory) {
    if (!dataDirectory)
        dataDirectory = [environment = context.environment, home = context.home] {
            return T3CodeParsers::defaultDataDirectory(environment, home);
        };
    return SourceProbe("t3code", "T3 Code",
                       Check([dataDirectory] { return folderHolds(dataDirectory, {"statev2.sqlite", "state.sqlite"}); }),
                       [dataDirectory] { return dataDirectory().has_value(); },
                       "Start a thread in T3 Code and Nuvik picks it up in read-only mode.", {});
}

SourceProbe plainTerminalProbe(const TerminalProbeContext& context) {
    return SourceProbe("terminal", "Plain terminals", Check([context] { return plainTerminalCheck(context); }), {},
                       std::nullopt, {});
}

std::vector<SourceProbe> terminalProbes(const TerminalProbeContext& context) {
    std::vector<SourceProbe> probes;
    probes.push_back(zellijProbe(context));
    probes.push_back(weztermProbe(context));
    probes.push_back(kittyProbe(context));
    probes.push_back(cmuxProbe(context));
    probes.push_back(rexProbe(context, RexCLI::findExecutable(ExecutableLocator::defaultDirectories(context.home))));
    probes.push_back(paradevProbe(context));
    probes.push_back(t3codeProbe(context));
    return probes;
}

}  // namespace nuvik::host::SourceRegistration
