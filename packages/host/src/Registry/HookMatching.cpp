#include "Registry/HookMatching.hpp"

#include <algorithm>
#include <cctype>

#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::HookMatching {
namespace {

constexpr std::string_view screenTool = "Screen";

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isPermissionState(const SessionState& state) { return state.needsYouReason() == NeedsYouReason::permission; }

SessionState promptState(const PermissionRequest& request) {
    return SessionState::needsYou(request.kind == PermissionRequest::Kind::question ? NeedsYouReason::question
                                                                                    : NeedsYouReason::permission);
}

bool isScreenPrompt(const std::optional<PermissionRequest>& request) { return request && request->tool == screenTool; }

std::optional<std::string> routeRawID(const std::map<std::string, SessionRegistry::Route>& routes,
                                      const std::string& id) {
    auto found = routes.find(id);
    if (found == routes.end()) return std::nullopt;
    return found->second.rawID;
}

// One trailing "/" does not make another folder; "/" itself stays.
std::string_view normalisedFolder(std::string_view cwd) {
    if (cwd.size() >= 2 && cwd.back() == '/') cwd.remove_suffix(1);
    return cwd;
}

bool hasRoroSource(const State& state) {
    return std::find(state.sourceIDs.begin(), state.sourceIDs.end(), "roro") != state.sourceIDs.end();
}

const HookSignal* findSignal(const State& state, const std::string& key) {
    auto found = state.signals.find(key);
    return found == state.signals.end() ? nullptr : &found->second;
}

}  // namespace

bool applies(const HookSignal& signal, const SessionSummary& row) {
    return signal.at >= row.updatedAt || row.source == SessionRegistry::hookSourceID || isPermissionState(signal.state);
}

std::map<std::string, std::string> permissionWaits(const SessionRows& rows,
                                                   const std::map<std::string, std::string>& previous,
                                                   const std::vector<HeldPermission>& held, const State& state) {
    std::map<std::string, std::string> waits;
    for (const auto& [id, row] : rows) {
        if (row.codexConversationScope || row.source == "opencode" || row.source == "roro") continue;
        std::string key;
        if (row.agentSessionID) {
            key = *row.agentSessionID;
        } else if (auto lent = previous.find(id); lent != previous.end()) {
            key = lent->second;
        } else {
            continue;
        }
        const HookSignal* signal = findSignal(state, key);
        if (signal && isPermissionState(signal->state) && rawValue(signal->agent) == row.agent &&
            state.now - signal->at < maxPermissionWaitAge) {
            waits[id] = key;
            continue;
        }
        const bool heldForRow = std::any_of(held.begin(), held.end(), [&](const HeldPermission& p) {
            return p.claudeSessionID == key && rawValue(p.agent) == row.agent &&
                   p.request.kind != PermissionRequest::Kind::question;
        });
        if (heldForRow) waits[id] = key;
    }
    return waits;
}

SessionRegistry::HookMerge mergeHooks(SessionRows& rows, const std::vector<HeldPermission>& held,
                                      const std::set<std::string>& unidentifiedWaits, const State& state) {
    SessionRegistry::HookMerge merge;
    std::set<std::string> keys;
    for (const auto& [key, signal] : state.signals) keys.insert(key);
    for (const auto& permission : held) keys.insert(permission.claudeSessionID);

    for (const auto& key : keys) {
        if (unidentifiedWaits.contains(key)) continue;
        auto firstHeld = std::find_if(held.begin(), held.end(),
                                      [&](const HeldPermission& p) { return p.claudeSessionID == key; });
        const HeldPermission* permission = firstHeld == held.end() ? nullptr : &*firstHeld;
        const HookSignal* signal = findSignal(state, key);
        if (signal && permission && signal->agent != permission->agent) signal = nullptr;

        auto target = hookTarget(key, signal, permission, rows, state);
        if (!target) continue;
        auto found = rows.find(*target);
        if (found == rows.end()) continue;
        SessionSummary& row = found->second;
        // A made-up row keeps the state and preview it was made with.
        if (permission && row.source == SessionRegistry::hookSourceID) continue;

        if (!row.codexConversationScope) {
            merge.matchedKeys[*target] = key;
            if (!row.agentSessionID && UUID::parse(key)) row.agentSessionID = key;
        }
        if (auto line = state.hookActivities.find(key); line != state.hookActivities.end())
            merge.hookLines[*target] = line->second;
        if (signal && applies(*signal, row)) {
            row.state = signal->state;
            row.statusSource = StatusSource::hook;
            if (isScreenPrompt(row.pendingPermission) && !signal->state.isNeedsYou()) {
                row.pendingPermission.reset();
                row.capabilities.remove(SessionCapabilities::answerPermission);
            }
            row.updatedAt = std::max(row.updatedAt, signal->at);
        }
        // After the signal, so a held request wins over the signal's state.
        if (permission) {
            row.state = promptState(permission->request);
            row.statusSource = StatusSource::hook;
            row.pendingPermission = permission->request;
            row.capabilities.insert(SessionCapabilities::answerPermission);
            row.updatedAt = std::max(row.updatedAt, permission->request.askedAt);
        }
    }
    return merge;
}

std::optional<std::string> hookTarget(const std::string& key, const HookSignal* signal,
                                      const HeldPermission* permission, SessionRows& rows, const State& state) {
    if (permission) {
        const auto agentName = rawValue(permission->agent);
        // The agent's prompt is answered in Roro.
        const bool answeredInRoro = std::any_of(rows.begin(), rows.end(), [&](const auto& entry) {
            const auto& row = entry.second;
            return row.source == "roro" && row.agent == agentName && row.agentSessionID == key;
        });
        if (answeredInRoro) return std::nullopt;
    }
    const AgentKind agent = permission ? permission->agent : signal ? signal->agent : AgentKind::claude;
    std::optional<std::string> cwd = permission && permission->cwd ? permission->cwd
                                     : signal                      ? signal->cwd
                                                                   : std::nullopt;
    std::optional<std::string> zmxSession = permission && permission->zmxSession ? permission->zmxSession
                                            : signal                             ? signal->zmxSession
                                                                                 : std::nullopt;
    if (auto found = match(agent, key, zmxSession, cwd, permission != nullptr, rows, state.routes)) return found;
    return syntheticSession(key, signal, permission, cwd, rows, state);
}

std::optional<std::string> match(AgentKind agent, const std::string& key, const std::optional<std::string>& zmxSession,
                                 const std::optional<std::string>& cwd, bool heldPermission, const SessionRows& rows,
                                 const std::map<std::string, SessionRegistry::Route>& routes) {
    const std::string name(rawValue(agent));
    const bool codex = agent == AgentKind::codex;
    const auto sameSession = [&](const SessionSummary& row) { return row.agentSessionID == key; };

    std::vector<const SessionSummary*> candidates;
    for (const auto& [id, row] : rows) {
        if (lowercased(row.agent) == "pi" || row.codexConversationScope || row.source == "opencode" ||
            row.source == "roro" || row.source == SessionRegistry::hookSourceID)
            continue;
        if (heldPermission || row.source == "rezoze") {
            if (row.agent != name || !sameSession(row)) continue;
        } else if (codex) {
            if (row.agent != "codex" || (row.agentSessionID && *row.agentSessionID != key)) continue;
        }
        candidates.push_back(&row);
    }

    std::vector<const SessionSummary*> exact;
    for (const auto* row : candidates)
        if (row->agent == name && sameSession(*row)) exact.push_back(row);
    if (exact.size() == 1) return exact.front()->id;
    if (heldPermission) return std::nullopt;
    const auto& pool = exact.empty() ? candidates : exact;

    if (exact.empty() && codex) {
        std::vector<const SessionSummary*> threads;
        for (const auto& [id, row] : rows) {
            if (!row.codexConversationScope) continue;
            auto route = routes.find(id);
            if (route != routes.end() && route->second.codexHookThreadID == key) threads.push_back(&row);
        }
        if (threads.size() == 1) return threads.front()->id;
    }

    for (const auto* row : pool)
        if (row->id == key || routeRawID(routes, row->id) == key) return row->id;

    if (zmxSession) {
        const std::string named = "zmx:" + *zmxSession;
        for (const auto* row : pool) {
            const bool names = row->id == named || row->id.starts_with(named + "~") ||
                               routeRawID(routes, row->id) == *zmxSession;
            if (names && (!codex || row->source == "zmx")) return row->id;
        }
    }

    if (!cwd) return std::nullopt;
    const auto folder = normalisedFolder(*cwd);
    std::vector<const SessionSummary*> inFolder;
    for (const auto* row : pool) {
        const bool agentFits = agent == AgentKind::claude ? lowercased(row->agent).find("claude") != std::string::npos
                                                          : row->agent == name;
        if (agentFits && row->cwd && normalisedFolder(*row->cwd) == folder &&
            (!row->agentSessionID || *row->agentSessionID == key))
            inFolder.push_back(row);
    }
    if (inFolder.size() == 1) return inFolder.front()->id;
    return std::nullopt;
}

std::optional<std::string> syntheticSession(const std::string& key, const HookSignal* signal,
                                            const HeldPermission* permission, const std::optional<std::string>& cwd,
                                            SessionRows& rows, const State& state) {
    if (!permission && signal && std::holds_alternative<SessionStateDone>(signal->state)) return std::nullopt;
    std::string id = std::string(syntheticPrefix) + key;
    const AgentKind agent = permission ? permission->agent : signal ? signal->agent : AgentKind::claude;

    std::optional<std::string> folderName;
    if (cwd) {
        std::string_view rest = *cwd;
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
        const auto slash = rest.rfind('/');
        std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!last.empty()) folderName = std::string(last);
    }
    const std::string title = WireLimits::truncate(
        folderName ? *folderName : (agent == AgentKind::codex ? "Codex session" : "Claude session"), 200);

    const SessionState rowState = permission ? promptState(permission->request)
                                  : signal   ? signal->state
                                             : SessionState::unknown();
    std::optional<std::string> preview;
    const auto reason = rowState.needsYouReason();
    if (reason == NeedsYouReason::permission || reason == NeedsYouReason::question)
        preview = std::string(hasRoroSource(state) ? answerInRoro : answerInTerminal);
    const Date updatedAt = permission ? permission->request.askedAt : signal ? signal->at : state.now;

    rows.insert_or_assign(
        id, SessionSummary::make(id, title, std::string(rawValue(agent)), std::nullopt,
                                 std::string(SessionRegistry::hookSourceID), cwd, rowState, StatusSource::hook,
                                 updatedAt, std::nullopt, std::nullopt, preview, SessionCapabilities{}, std::nullopt,
                                 std::nullopt));
    return id;
}

void checkScreenEvidence(SessionRows& rows, const std::map<std::string, std::string>& matchedKeys,
                         std::map<std::string, std::string>& unverifiedScreen, const State& state) {
    for (auto& [id, row] : rows) {
        if (!isScreenPrompt(row.pendingPermission)) {
            unverifiedScreen.erase(id);
            continue;
        }
        auto& prompt = *row.pendingPermission;
        if (auto published = state.merged.find(id); published != state.merged.end() &&
                                                    published->second.pendingPermission &&
                                                    published->second.pendingPermission->id.starts_with("hook-"))
            unverifiedScreen[id] = prompt.id;
        bool distrusted = false;
        if (auto entry = unverifiedScreen.find(id); entry != unverifiedScreen.end() && entry->second == prompt.id)
            distrusted = true;
        if (auto key = matchedKeys.find(id); key != matchedKeys.end()) {
            const HookSignal* signal = findSignal(state, key->second);
            if (signal && signal->expiredApproval) distrusted = true;
        }
        if (distrusted) {
            prompt.evidenceComplete = false;
            prompt.pages.reset();
        }
    }
    std::erase_if(unverifiedScreen, [&](const auto& entry) { return !rows.contains(entry.first); });
}

}  // namespace nuvik::host::HookMatching
