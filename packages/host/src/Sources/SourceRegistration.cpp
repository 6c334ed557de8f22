#include "Sources/SourceRegistration.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Rezoze/RezozeSource.hpp"
#include "Claude/ClaudeCodeEnricher.hpp"
#include "Codex/CodexEnricher.hpp"
#include "Gemini/GeminiEnricher.hpp"
#include "Sources/TerminalProbes.hpp"
#include "Sources/ZmxProbe.hpp"
#include "Tmux/TmuxSource.hpp"

namespace nuvik::host {
namespace fs = std::filesystem;

namespace {
// Coroutines take their inputs by value: a capturing lambda may be gone before its coroutine ends.
boost::asio::awaitable<SourceProbe::Status> statusOf(SourceProbe::IsActive isActive) {
    bool active = co_await isActive();
    co_return active ? SourceProbe::Status::active() : SourceProbe::Status::inactive();
}
}  // namespace

SourceProbe::SourceProbe(std::string id_, std::optional<std::string> name_, IsActive isActive,
                         IsInstalled isInstalled_, std::optional<std::string> hint_, Make make_)
    : id(std::move(id_)),
      check([isActive = std::move(isActive)] { return statusOf(isActive); }),
      make(std::move(make_)),
      name(std::move(name_)),
      isInstalled(std::move(isInstalled_)),
      hint(std::move(hint_)) {}

namespace ExecutableLocator {

std::vector<fs::path> defaultDirectories(const fs::path& home) {
    return {"/opt/homebrew/bin",      "/usr/local/bin",         "/opt/local/bin",
            "/usr/bin",               home / ".local/bin",      home / ".cargo/bin",
            home / ".nix-profile/bin", "/run/current-system/sw/bin"};
}

std::optional<fs::path> find(std::string_view name, const std::vector<fs::path>& directories) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& directory : directories) {
        fs::path candidate = directory / std::string(name);
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace ExecutableLocator

namespace TmuxParsers {

fs::path socketDirectory(const Environment& environment, uid_t uid) {
    std::string base = "/tmp";
    if (auto it = environment.find("TMUX_TMPDIR"); it != environment.end() && !it->second.empty()) base = it->second;
    // Built as text, as tmux does: a lone "/" stays.
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    return fs::path(base + "/tmux-" + std::to_string(uid));
}

}  // namespace TmuxParsers

namespace SourceRegistration {
namespace {

boost::asio::awaitable<bool> never() { co_return false; }

boost::asio::awaitable<bool> tmuxListening(std::optional<fs::path> tmux, Environment environment) {
    if (!tmux) co_return false;
    bool found = !UnixSocket::listening(TmuxParsers::socketDirectory(environment, ::getuid()), 32).empty();
    co_return found;
}

// An integration whose source this build does not carry: never installed, never active.
SourceProbe absentProbe(std::string id, std::optional<std::string> name = std::nullopt) {
    return SourceProbe(std::move(id), std::move(name), never, [] { return false; }, std::nullopt, {});
}

SourceProbe tmuxProbe(const TerminalProbeContext& context) {
    // Looked up once per probe list; a tmux installed later shows with the next list.
    std::optional<fs::path> tmux =
        ExecutableLocator::find("tmux", ExecutableLocator::defaultDirectories(context.home));
    auto isActive = [tmux, environment = context.environment] { return tmuxListening(tmux, environment); };
    // Without tmux every command exits 1 and the source shows nothing.
    auto make = [tmux, context]() -> std::shared_ptr<SessionSource> {
        TmuxSource::Configuration configuration(tmux ? tmux->string() : "/usr/bin/false", {}, true,
                                                std::chrono::milliseconds(150));
        return std::make_shared<TmuxSource>(std::move(configuration), context.runner, context.adapters);
    };
    return SourceProbe("tmux", std::nullopt, std::move(isActive), [found = tmux.has_value()] { return found; },
                       "Start tmux and Nuvik picks it up.", std::move(make));
}

SourceProbe keeperProbe(const HostConfig::RezozeObservation& rezoze, bool keyboard, AgentAdapters adapters,
                        std::shared_ptr<AuditLog> audit) {
    RezozeSource::Options options;
    options.path = rezoze.directory;
    options.managedSend = rezoze.managedSend;
    options.managedSize = !rezoze.sizeDevices.empty();
    options.keyboard = keyboard;
    options.start = rezoze.start;
    options.resumeRules = rezoze.resumeRules;
    options.audit = std::move(audit);
    options.identity = [adapters = std::move(adapters)](
                           boost::asio::any_io_executor executor) -> std::optional<RezozeIdentity> {
        return RezozeIdentity::standard(std::move(executor), adapters);
    };
    return RezozeSource::probe(std::move(options));
}

}  // namespace

AgentAdapters agentAdapters(boost::asio::any_io_executor executor, const fs::path& home,
                            std::shared_ptr<CommandRunner> runner) {
    AgentAdapters adapters = claudeAdapters(std::make_shared<ClaudeCodeEnricher>(
        executor, ClaudeCodeEnricher::Configuration::standard(home), std::move(runner)));
    AgentAdapters codex =
        codexAdapters(std::make_shared<CodexEnricher>(executor, CodexEnricher::Configuration::forHome(home)));
    adapters.codexEnrich = std::move(codex.codexEnrich);
    adapters.codexTranscript = std::move(codex.codexTranscript);
    adapters.codexSubagentTranscript = std::move(codex.codexSubagentTranscript);
    AgentAdapters gemini =
        geminiAdapters(std::make_shared<GeminiEnricher>(executor, GeminiEnricher::Configuration::standard(home)));
    adapters.geminiEnrich = std::move(gemini.geminiEnrich);
    adapters.geminiTranscript = std::move(gemini.geminiTranscript);
    return adapters;
}

std::vector<SourceProbe> probes(const fs::path& home, const Environment& environment, AgentAdapters adapters) {
    TerminalProbeContext context{std::make_shared<ProcessCommandRunner>(), std::make_shared<TerminalProbeContext::Claimed>(),
                                 home, environment, std::move(adapters)};
    std::vector<SourceProbe> list;
    list.push_back(zmxProbe(context, ZmxInstallation::candidates(home)));
    SourceProbe revov = absentProbe("revov");
    revov.hint = "Start revov and Nuvik picks it up.";
    list.push_back(std::move(revov));
    list.push_back(tmuxProbe(context));
    for (auto& probe : terminalProbes(context)) list.push_back(std::move(probe));
    list.push_back(absentProbe("roro"));
    list.push_back(plainTerminalProbe(context));
    list.push_back(absentProbe("pi"));
    list.push_back(absentProbe("opencode"));
    return list;
}

std::vector<SourceProbe> probes(const HostConfig& config, AgentAdapters adapters, std::shared_ptr<AuditLog> audit) {
    Environment environment = PlatformProcess::environment();
    fs::path home = homeDirectory(environment);
    std::vector<SourceProbe> standard = probes(home, environment, adapters);
    if (config.isolatedZmx) {
        std::erase_if(standard, [](const SourceProbe& probe) { return probe.id != "zmx"; });
        return standard;
    }
    if (!config.rezoze) return standard;
    SourceProbe keeper =
        keeperProbe(*config.rezoze, !config.terminalDevices.empty(), std::move(adapters), std::move(audit));
    if (config.rezoze->only) return {std::move(keeper)};
    standard.push_back(std::move(keeper));
    return standard;
}

bool runsUnderLaunchd(const Environment& environment) {
    auto it = environment.find("XPC_SERVICE_NAME");
    return it != environment.end() && it->second == launchdLabel;
}

std::optional<fs::path> githubCLIPath() {
    for (const char* path : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"}) {
        struct stat info{};
        if (::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, X_OK) == 0) return fs::path(path);
    }
    return std::nullopt;
}

}  // namespace SourceRegistration
}  // namespace nuvik::host
