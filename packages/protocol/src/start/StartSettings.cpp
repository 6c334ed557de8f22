#include "nuvik/start/StartSettings.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/model/SessionModel.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(StartModelOption)
NUVIK_WIRE_RAW_ENUM(StartPermission)
NUVIK_WIRE_RECORD(StartSettings)

const std::vector<std::string>& permissionArguments(StartPermission permission) {
    static const std::vector<std::string> plan{"--permission-mode", "plan"};
    static const std::vector<std::string> acceptEdits{"--permission-mode", "acceptEdits"};
    static const std::vector<std::string> readOnly{"--sandbox", "read-only", "--ask-for-approval", "on-request"};
    static const std::vector<std::string> workspaceWrite{"--sandbox", "workspace-write", "--ask-for-approval",
                                                         "on-request"};
    switch (permission) {
        case StartPermission::plan: return plan;
        case StartPermission::acceptEdits: return acceptEdits;
        case StartPermission::readOnly: return readOnly;
        case StartPermission::workspaceWrite: break;
    }
    return workspaceWrite;
}

const std::vector<StartPermission>& permissionChoices(StartAgent agent) {
    static const std::vector<StartPermission> claude{StartPermission::plan, StartPermission::acceptEdits};
    static const std::vector<StartPermission> codex{StartPermission::readOnly, StartPermission::workspaceWrite};
    static const std::vector<StartPermission> none;
    switch (agent) {
        case StartAgent::claude: return claude;
        case StartAgent::codex: return codex;
        case StartAgent::opencode: break;
    }
    return none;
}

namespace {

template <class T> bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool StartSettings::supported(StartAgent agent, const std::vector<StartModelOption>& options) const {
    if (permission && !contains(permissionChoices(agent), *permission)) return false;
    if (!model) return !effort;
    const std::string agentName(rawValue(agent));
    if (!contains(ModelChange::models(agentName), *model)) return false;
    auto option = std::find_if(options.begin(), options.end(),
                               [&](const StartModelOption& o) { return o.name == *model; });
    if (option == options.end()) return false;
    if (!effort) return true;
    return contains(ModelChange::efforts(agentName), *effort) && contains(option->efforts, *effort);
}

std::optional<std::vector<std::string>> StartSettings::launchArguments(
    StartAgent agent, const std::vector<StartModelOption>& options) const {
    if (!supported(agent, options)) return std::nullopt;
    std::vector<std::string> arguments;
    if (model) {
        arguments.push_back("--model");
        arguments.push_back(*model);
    }
    if (effort) {
        if (agent == StartAgent::claude) {
            arguments.push_back("--effort");
            arguments.push_back(*effort);
        } else {
            arguments.push_back("-c");
            arguments.push_back("model_reasoning_effort=\"" + *effort + "\"");
        }
    }
    if (permission) {
        const auto& extra = permissionArguments(*permission);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
    }
    return arguments;
}

}  // namespace nuvik
