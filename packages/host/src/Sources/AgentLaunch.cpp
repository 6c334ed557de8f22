#include "Sources/AgentLaunch.hpp"

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::unexpected<WireError> refusing(WireErrorCode code, std::string message) {
    return std::unexpected(WireError(code, std::move(message)));
}

}  // namespace

std::expected<AgentLaunch, WireError> AgentLaunch::make(std::string cwd, StartAgent agent, std::string brief,
                                                        std::optional<std::string> conversationId,
                                                        StartSettings settings,
                                                        const std::vector<StartModelOption>& options) {
    if (brief.size() > maxBriefBytes) return refusing(WireErrorCode::tooLarge, "The brief can be at most 16 KB.");
    if (hasNul(brief) || !cwd.starts_with('/') || hasNul(cwd) || text::graphemeCount(cwd) > maxFolderCharacters)
        return refusing(WireErrorCode::refused, "The brief or folder is invalid.");
    if (conversationId) {
        if (agent == StartAgent::opencode)
            return refusing(WireErrorCode::notSupported, "Choose a new conversation for OpenCode.");
        if (!UUID::parse(*conversationId))
            return refusing(WireErrorCode::refused, "Choose a conversation listed for this folder.");
    }
    const auto settingArguments = settings.launchArguments(agent, options);
    const bool emptySettings = !settings.model && !settings.effort && !settings.permission;
    if (!settingArguments || (conversationId && !emptySettings))
        return refusing(WireErrorCode::notSupported,
                        "Choose model and effort settings supported for this new session.");

    AgentLaunch launch;
    launch.cwd = std::move(cwd);
    launch.agent = agent;
    launch.brief = std::move(brief);
    launch.conversationId = std::move(conversationId);
    launch.settings = std::move(settings);
    launch.executable = std::string(environmentProgram);
    launch.arguments.push_back(std::string(rawValue(agent)));
    launch.arguments.insert(launch.arguments.end(), settingArguments->begin(), settingArguments->end());
    if (launch.conversationId) {
        launch.arguments.push_back(agent == StartAgent::claude ? "--resume" : "resume");
        launch.arguments.push_back(*launch.conversationId);
    }
    return launch;
}

}  // namespace nuvik::host
