#include "Start/StartModelCatalog.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Config/HostConfig.hpp"
#include "Resume/RecentConversations.hpp"
#include "Sources/SourceRegistration.hpp"
#include "nuvik/model/SessionModel.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool hasPromptFlagLine(std::string_view help) {
    while (!help.empty()) {
        const auto end = help.find('\n');
        const auto line = help.substr(0, end);
        help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        const auto parts = words(line);
        if (parts.size() >= 2 && parts[0].starts_with("--prompt") && parts[1].starts_with("string")) return true;
    }
    return false;
}

}  // namespace

std::optional<StartModelCatalog::Installation> StartModelCatalog::Installation::read(
    const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::error_code error;
    const auto resolved = std::filesystem::canonical(*path, error);
    if (error) return std::nullopt;
    struct stat file{};
    if (::stat(resolved.c_str(), &file) != 0) return std::nullopt;
    Installation installation;
    installation.path = resolved.string();
    installation.device = static_cast<std::uint64_t>(file.st_dev);
    installation.inode = static_cast<std::uint64_t>(file.st_ino);
    installation.size = file.st_size < 0 ? 0 : static_cast<std::uint64_t>(file.st_size);
    installation.modifiedSeconds = static_cast<std::int64_t>(file.st_mtim.tv_sec);
    installation.modifiedNanoseconds = static_cast<std::int64_t>(file.st_mtim.tv_nsec);
    return installation;
}

StartModelCatalog::StartModelCatalog(Locate locate, std::shared_ptr<CommandRunner> runner, Environment environment)
    : locate_(std::move(locate)), runner_(std::move(runner)), environment_(std::move(environment)) {
    if (!locate_)
        locate_ = [environment = environment_](StartAgent agent) { return findExecutable(agent, environment); };
    if (!runner_) runner_ = std::make_shared<ProcessCommandRunner>();
}

std::optional<std::string> StartModelCatalog::findExecutable(StartAgent agent, const Environment& environment) {
    auto directories = ExecutableLocator::defaultDirectories(homeDirectory(environment));
    if (agent == StartAgent::opencode) {
        std::vector<std::filesystem::path> path;
        if (auto entries = environment.find("PATH"); entries != environment.end()) {
            std::string_view rest = entries->second;
            while (true) {
                const auto end = rest.find(':');
                const auto entry = rest.substr(0, end);
                if (entry.starts_with('/')) path.emplace_back(entry);
                if (end == std::string_view::npos) break;
                rest = rest.substr(end + 1);
            }
        }
        path.insert(path.end(), directories.begin(), directories.end());
        directories = std::move(path);
    }
    auto found = ExecutableLocator::find(rawValue(agent), directories);
    if (!found) return std::nullopt;
    return found->string();
}

bool StartModelCatalog::recognizes(std::string_view help, StartAgent agent) {
    switch (agent) {
    case StartAgent::claude:
        return contains(help, "--model <model>") && contains(help, "--effort <level>") &&
               contains(help, "(low, medium, high, xhigh, max)");
    case StartAgent::codex:
        return contains(help, "--model <MODEL>") && contains(help, "--config <key=value>");
    case StartAgent::opencode:
        return contains(help, "opencode <subcommand> [flags] [<directory>]") && hasPromptFlagLine(help);
    }
    return false;
}

std::vector<StartModelOption> StartModelCatalog::codexOptions(std::string_view bytes) {
    Json parsed = Json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    const auto models = parsed.find("models");
    if (models == parsed.end() || !models->is_array()) return {};
    for (const auto& model : *models)
        if (!model.is_object()) return {};

    std::vector<StartModelOption> options;
    for (const auto& name : ModelChange::models("codex")) {
        const Json* chosen = nullptr;
        for (const auto& model : *models) {
            const auto slug = model.find("slug");
            const auto visibility = model.find("visibility");
            if (slug != model.end() && slug->is_string() && slug->get_ref<const std::string&>() == name &&
                visibility != model.end() && visibility->is_string() &&
                visibility->get_ref<const std::string&>() == "list") {
                chosen = &model;
                break;
            }
        }
        if (!chosen) continue;
        const auto levels = chosen->find("supported_reasoning_levels");
        if (levels == chosen->end() || !levels->is_array()) continue;
        bool wellFormed = true;
        std::vector<std::string> collected;
        for (const auto& level : *levels) {
            if (!level.is_object()) {
                wellFormed = false;
                break;
            }
            for (const auto& [key, value] : level.items())
                if (!value.is_string()) wellFormed = false;
            if (!wellFormed) break;
            if (auto effort = level.find("effort"); effort != level.end())
                collected.push_back(effort->get<std::string>());
        }
        if (!wellFormed) continue;
        StartModelOption option{name, {}};
        for (const auto& effort : ModelChange::efforts("codex"))
            if (std::find(collected.begin(), collected.end(), effort) != collected.end())
                option.efforts.push_back(effort);
        options.push_back(std::move(option));
    }
    return options;
}

asio::awaitable<void> StartModelCatalog::detect() {
    for (const auto agent : allStartAgents) {
        const auto installation = Installation::read(locate_(agent));
        if (!installation) continue;
        auto running = runner_->run(CommandRequest(installation->path, {"--help"}, std::nullopt, helpTimeout,
                                                   maxHelpBytes));
        auto outcome = co_await std::move(running);
        if (!outcome || outcome->status != 0 || outcome->truncated) continue;
        if (recognizes(outcome->stdoutString(), agent)) installations_[agent] = *installation;
    }
}

std::optional<StartModelCatalog::Installation> StartModelCatalog::verifiedInstallation(
    StartAgent agent, const std::optional<std::string>& executable) const {
    const auto stored = installations_.find(agent);
    if (stored == installations_.end()) return std::nullopt;
    const auto now = Installation::read(executable);
    if (!now || *now != stored->second) return std::nullopt;
    return stored->second;
}

std::expected<std::string, WireError> StartModelCatalog::launchExecutable(StartAgent agent, bool configured) const {
    const auto located = locate_(agent);
    if (!located)
        return std::unexpected(
            WireError(WireErrorCode::notSupported, std::string(rawValue(agent)) + " is not installed on this host."));
    if (!configured && agent != StartAgent::opencode) return *located;
    if (auto verified = verifiedInstallation(agent, located)) return verified->path;
    if (agent == StartAgent::opencode)
        return std::unexpected(WireError(
            WireErrorCode::notSupported,
            "OpenCode start is unavailable. Restart the host after installing a supported version."));
    return std::unexpected(WireError(WireErrorCode::notSupported, "The agent installation has changed."));
}

std::vector<StartModelOption> StartModelCatalog::options(StartAgent agent, bool fixtures) const {
    if (!fixtures && !verifiedInstallation(agent, locate_(agent))) return {};
    std::vector<StartModelOption> options;
    switch (agent) {
    case StartAgent::claude: {
        const auto& all = ModelChange::efforts("claude");
        for (const auto& model : ModelChange::models("claude")) {
            if (model == "opus") options.push_back({model, all});
            else if (model == "sonnet") options.push_back({model, {"low", "medium", "high"}});
            else options.push_back({model, {}});
        }
        return options;
    }
    case StartAgent::codex: {
        if (fixtures) {
            for (const auto& model : ModelChange::models("codex")) options.push_back({model, {"low", "medium", "high"}});
            return options;
        }
        std::filesystem::path home;
        if (auto set = environment_.find("CODEX_HOME"); set != environment_.end()) home = set->second;
        else home = homeDirectory(environment_) / ".codex";
        const auto bytes = RecentConversations::readBytes(home / "models_cache.json", maxModelCacheBytes + 1, false);
        if (!bytes || bytes->size() > maxModelCacheBytes) return {};
        return codexOptions(bytes->toString());
    }
    case StartAgent::opencode:
        return {};
    }
    return {};
}

}  // namespace nuvik::host
