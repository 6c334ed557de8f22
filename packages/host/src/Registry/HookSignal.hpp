#pragma once
// What one agent hook reported about its session. The registry keeps the last
// signal per agent session id (the hook key) and merges it into the rows.
#include <optional>
#include <string>
#include <variant>

#include "Agents/AgentKind.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik::host {

// What to do with the session's activity line.
struct HookActivitySet {
    std::string text;
    bool operator==(const HookActivitySet&) const = default;
};
struct HookActivityKeep {
    bool operator==(const HookActivityKeep&) const = default;
};
struct HookActivityClear {
    bool operator==(const HookActivityClear&) const = default;
};
struct HookActivity : std::variant<HookActivitySet, HookActivityKeep, HookActivityClear> {
    using variant::variant;
    static HookActivity set(std::string text) { return HookActivitySet{std::move(text)}; }
    static HookActivity keep() { return HookActivityKeep{}; }
    static HookActivity clear() { return HookActivityClear{}; }
};

struct HookSignal {
    std::string agentSessionID;
    AgentKind agent = AgentKind::claude;
    std::optional<std::string> zmxSession;
    std::optional<std::string> cwd;
    SessionState state = SessionState::unknown();
    Date at{};
    // Set by the permission-hook route after a held request timed out.
    bool expiredApproval = false;
    bool atInputPrompt = false;
    HookActivity activity = HookActivity::keep();

    static HookSignal make(std::string agentSessionID, AgentKind agent, std::optional<std::string> zmxSession,
                           std::optional<std::string> cwd, SessionState state, Date at, bool atInputPrompt,
                           HookActivity activity) {
        return HookSignal{std::move(agentSessionID), agent, std::move(zmxSession), std::move(cwd), std::move(state),
                          at, false, atInputPrompt, std::move(activity)};
    }

    bool operator==(const HookSignal&) const = default;
};

}  // namespace nuvik::host
