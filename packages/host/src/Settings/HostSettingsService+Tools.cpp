// The tool rows of the settings: the agents' hooks, the terminals the host
// found, and the Velmor earnings card.
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Registry/SessionRegistry.hpp"
#include "Settings/HostSettingsService+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

DetectedTool HostSettingsService::hookTool(std::string_view agent) const {
    DetectedTool row;
    row.id = std::string(agent) + "-hooks";
    row.name = agent == "claude" ? "Claude Code" : "Codex";
    row.kind = DetectedTool::Kind::agentHooks;
    struct stat info{};
    if (::stat(agentFolder(agent).c_str(), &info) != 0) {
        row.state = DetectedTool::State::notInstalled;
        row.hint = "Not found on this Mac. Install " + row.name + ", then add Nuvik's hooks here.";
        return row;
    }
    auto planned = filePlan(agent, true);
    if (!planned) {
        row.state = DetectedTool::State::needsUpdate;
        row.hint = "Its settings file could not be read. Check it on the Mac.";
        return row;
    }
    if (!planned->writes) {
        row.state = DetectedTool::State::connected;
        return row;
    }
    auto installed = editor(agent).installedEvents();
    if (installed && !installed->empty()) {
        row.state = DetectedTool::State::needsUpdate;
        row.hint = "Nuvik's hooks are out of date. Install them again.";
    } else {
        row.state = DetectedTool::State::available;
        row.hint = "Add Nuvik's hooks so prompts reach the phone at once.";
    }
    return row;
}

asio::awaitable<DetectedTool> HostSettingsService::velmorTool(bool enabled) {
    bool answers = false;
    if (environment_.velmorReachable) {
        auto asking = environment_.velmorReachable();
        answers = co_await std::move(asking);
    }
    DetectedTool row{"velmor", "Velmor", DetectedTool::Kind::integration, DetectedTool::State::connected, std::nullopt};
    if (enabled && !answers) {
        row.state = DetectedTool::State::available;
        row.hint = "Turned on, but the Velmor daemon does not answer.";
    } else if (!enabled && answers) {
        row.state = DetectedTool::State::off;
        row.hint = "Show earnings on the Today card.";
    } else if (!enabled) {
        row.state = DetectedTool::State::notInstalled;
        row.hint = "See what your agents earn.";
    }
    co_return row;
}

asio::awaitable<std::vector<DetectedTool>> HostSettingsService::tools(bool velmorEnabled) {
    auto op = onStrand([this, velmorEnabled]() -> asio::awaitable<std::vector<DetectedTool>> {
        std::vector<DetectedTool> rows;
        for (std::string_view agent : agents) rows.push_back(hookTool(agent));
        if (environment_.terminals) {
            std::vector<std::string> ids;
            if (services_.registry) {
                auto listing = services_.registry->sourceIDs();
                ids = co_await std::move(listing);
            }
            auto asking = environment_.terminals(std::move(ids));
            auto terminals = co_await std::move(asking);
            rows.insert(rows.end(), terminals.begin(), terminals.end());
        }
        auto velmor = velmorTool(velmorEnabled);
        rows.push_back(co_await std::move(velmor));
        co_return rows;
    });
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
