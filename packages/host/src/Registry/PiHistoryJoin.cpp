#include "Registry/PiHistoryJoin.hpp"

#include <optional>
#include <vector>

namespace nuvik::host::PiHistoryJoin {
namespace {

using Key = std::optional<std::string>;

bool isPiAgent(std::string_view agent) {
    return agent.size() == 2 && (agent[0] == 'p' || agent[0] == 'P') && (agent[1] == 'i' || agent[1] == 'I');
}

// The single element of `rows` that `test` picks, or none when it picks none or several.
template <class Test> const SessionSummary* single(const std::vector<const SessionSummary*>& rows, Test test) {
    const SessionSummary* found = nullptr;
    for (const auto* row : rows) {
        if (!test(*row)) continue;
        if (found) return nullptr;
        found = row;
    }
    return found;
}

}  // namespace

std::map<std::string, std::string> join(std::map<std::string, SessionSummary>& rows,
                                        std::span<const SessionSummary> piHistoryRows,
                                        const std::function<bool(const std::string&)>& hasRoute) {
    std::map<std::string, std::string> transcriptSources;

    std::map<Key, std::vector<const SessionSummary*>> history;
    for (const auto& row : piHistoryRows) history[row.agentSessionID].push_back(&row);

    // A terminal Pi row that says it needs the user without a held prompt
    // read that off the screen; that is not trusted.
    std::map<Key, std::vector<std::string>> terminal;
    for (auto& [id, row] : rows) {
        if (row.source == piSourceID || !isPiAgent(row.agent)) continue;
        if (row.state.isNeedsYou() && !row.pendingPermission) row.state = SessionState::unknown();
        terminal[row.agentSessionID].push_back(id);
    }

    for (const auto& [key, ids] : terminal) {
        if (!key || ids.size() != 1) continue;
        auto group = history.find(key);
        if (group == history.end()) continue;
        auto current = rows.find(ids.front());
        if (current == rows.end()) continue;
        SessionSummary joined = current->second;

        if (const auto* hook = single(group->second, [](const SessionSummary& r) {
                return r.statusSource == StatusSource::hook;
            })) {
            joined.state = hook->state;
            joined.statusSource = StatusSource::hook;
            joined.updatedAt = hook->updatedAt;
            rows.erase(hook->id);
        }
        if (const auto* reader = single(group->second, [](const SessionSummary& r) {
                return r.capabilities.contains(SessionCapabilities::readTranscript);
            });
            reader && hasRoute(reader->id)) {
            rows.erase(reader->id);
            // A terminal row that reads its own transcript keeps its own way.
            if (!joined.capabilities.contains(SessionCapabilities::readTranscript)) {
                transcriptSources.insert_or_assign(ids.front(), reader->id);
                joined.capabilities.insert(SessionCapabilities::readTranscript);
            }
        }
        rows.insert_or_assign(ids.front(), std::move(joined));
    }
    return transcriptSources;
}

}  // namespace nuvik::host::PiHistoryJoin
