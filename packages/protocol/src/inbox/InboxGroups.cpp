#include "nuvik/inbox/InboxGroups.hpp"

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(InboxGroupTint)
NUVIK_WIRE_RECORD(InboxGroupDefinition)
NUVIK_WIRE_ENVELOPE(InboxGroupMember)
NUVIK_WIRE_RECORD(InboxGroups)

std::optional<UUID> InboxGroups::groupID(const std::string& sessionId, const std::optional<std::string>& repoRoot,
                                         const std::optional<std::string>& cwd, bool isPinned) const {
    if (isPinned) {
        if (auto pinned = pinnedSessions.find(sessionId); pinned != pinnedSessions.end()) return pinned->second;
    }
    const std::optional<std::string>& key = repoRoot ? repoRoot : cwd;
    if (!key) return std::nullopt;
    if (auto folder = folders.find(*key); folder != folders.end()) return folder->second;
    return std::nullopt;
}

std::optional<UUID> InboxGroups::groupID(const SessionSummary& row, bool isPinned) const {
    return groupID(row.id, row.repoRoot, row.cwd, isPinned);
}

}  // namespace nuvik
