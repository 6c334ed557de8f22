#pragma once
// Decides, on every merge, which session row each hook signal and each held
// permission belongs to: it changes those rows' states, makes up a row for an
// agent no source shows, notes the rows that wait on a permission, and
// distrusts a prompt read off a screen right after a hook held the real one.
// Runs synchronously on the registry's strand; nothing here waits.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Agents/AgentKind.hpp"
#include "Permissions/HeldPermission.hpp"
#include "Registry/HookSignal.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host::HookMatching {

using State = SessionRegistry::HookMatchState;

inline constexpr std::string_view syntheticPrefix = "hook:";
inline constexpr std::string_view answerInRoro = "Answer in Roro.";
inline constexpr std::string_view answerInTerminal = "Answer in the terminal.";
// A permission wait protects its hook signal from expiring; past this age a
// signal no longer makes a wait, so a prompt the agent left without another
// hook cannot hold its session as needing the user for ever.
inline constexpr auto maxPermissionWaitAge = std::chrono::hours(24);

// Whether the signal may change the row: it is not older than the row, the
// row was made up from hooks, or it asks for a permission.
bool applies(const HookSignal& signal, const SessionSummary& row);

// Public id to hook key of the rows that wait on a permission. `previous`
// lends keys to rows that lost their own agent session id.
std::map<std::string, std::string> permissionWaits(const SessionRows& rows,
                                                   const std::map<std::string, std::string>& previous,
                                                   const std::vector<HeldPermission>& held, const State& state);

// Applies the signals and held permissions to the rows, visiting hook keys in
// ascending order; keys among `unidentifiedWaits` are left out.
SessionRegistry::HookMerge mergeHooks(SessionRows& rows, const std::vector<HeldPermission>& held,
                                      const std::set<std::string>& unidentifiedWaits, const State& state);

// The row a hook key belongs to: a discovered row, else a made-up one; none
// when the prompt belongs to Roro or a done agent has nothing to show.
std::optional<std::string> hookTarget(const std::string& key, const HookSignal* signal,
                                      const HeldPermission* permission, SessionRows& rows, const State& state);

// The discovered row of an agent session, by agent session id, Codex thread,
// public or raw id, zmx session, then folder.
std::optional<std::string> match(AgentKind agent, const std::string& key, const std::optional<std::string>& zmxSession,
                                 const std::optional<std::string>& cwd, bool heldPermission, const SessionRows& rows,
                                 const std::map<std::string, SessionRegistry::Route>& routes);

// Adds the row "hook:<key>" for an agent no source shows.
std::optional<std::string> syntheticSession(const std::string& key, const HookSignal* signal,
                                            const HeldPermission* permission, const std::optional<std::string>& cwd,
                                            SessionRows& rows, const State& state);

// Marks screen prompts that replaced a hook-held prompt, or whose agent's
// approval ran out, as not trusted: incomplete and without evidence pages.
// `unverifiedScreen` (public id to prompt id) lives as long as the registry.
void checkScreenEvidence(SessionRows& rows, const std::map<std::string, std::string>& matchedKeys,
                         std::map<std::string, std::string>& unverifiedScreen, const State& state);

}  // namespace nuvik::host::HookMatching
