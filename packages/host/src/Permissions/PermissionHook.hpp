#pragma once
// What the permission broker needs of an agent's permission hook: the decoded
// request (its session, folder, the prompt shown to clients and its evidence)
// and the reply body the waiting hook expects for a decision. The hook routes
// provide the concrete request type.
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "Agents/AgentKind.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

// The prompt clients see, with the evidence document that they page through.
struct HookApproval {
    PermissionRequest request;  // a fresh "hook-" id for every approval
    std::optional<std::string> evidence;
};

// Why a decision cannot be turned into a reply body.
enum class HookAnswerError { needsAnswer, notAQuestion };
using HookReplyError = std::variant<HookAnswerError, WireError>;

class PermissionHook {
public:
    virtual ~PermissionHook() = default;
    // The agent's own session id, as the hook reported it.
    virtual std::string sessionID() const = 0;
    virtual std::optional<std::string> cwd() const = 0;
    virtual HookApproval approval(AgentKind agent, const std::optional<std::string>& payload, Date now) const = 0;
    virtual std::expected<std::string, HookReplyError> responseBody(const PermissionDecision& decision,
                                                                    AgentKind agent) const = 0;
};

// Which held permissions of an agent session a later hook event ends.
namespace hookclears {
struct none {
    bool operator==(const none&) const = default;
};
struct all {
    bool operator==(const all&) const = default;
};
// Only the oldest held request of this tool.
struct tool {
    std::string name;
    bool operator==(const tool&) const = default;
};
}  // namespace hookclears
using HookClears = std::variant<hookclears::none, hookclears::all, hookclears::tool>;

}  // namespace nuvik::host
