#include "Groups/InboxGroupRules.hpp"

#include <algorithm>
#include <set>

#include "Text/TextChecks.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::InboxGroupRules {

namespace {

WireError refused(std::string message) { return WireError(WireErrorCode::refused, std::move(message)); }
WireError tooLarge(std::string message) { return WireError(WireErrorCode::tooLarge, std::move(message)); }

std::vector<UUID> ids(const InboxGroups& groups) {
    std::vector<UUID> out;
    out.reserve(groups.groups.size());
    for (const auto& group : groups.groups) out.push_back(group.id);
    return out;
}

bool isSingleLine(const std::string& name) {
    if (text::trimmedWhiteSpace(name).empty()) return false;
    // Cc covers LF to CR and U+0085; the two separators are not Cc nor Cf.
    if (!TextChecks::isPlainText(name)) return false;
    return name.find("\u2028") == std::string::npos && name.find("\u2029") == std::string::npos;
}

}  // namespace

Checked validate(const InboxGroups& groups) {
    if (groups.groups.size() > static_cast<std::size_t>(InboxGroups::maxGroups) ||
        groups.folders.size() + groups.pinnedSessions.size() > static_cast<std::size_t>(InboxGroups::maxMembers))
        return std::unexpected(tooLarge("Too many inbox groups or members"));

    std::set<UUID> known;
    bool assignmentsValid = true;
    for (const auto& group : groups.groups)
        if (!known.insert(group.id).second) assignmentsValid = false;
    for (const auto* members : {&groups.folders, &groups.pinnedSessions})
        for (const auto& [member, group] : *members)
            if (!known.contains(group)) assignmentsValid = false;
    if (!assignmentsValid) return std::unexpected(refused("Invalid group assignment or duplicate group ID"));

    for (const auto& group : groups.groups) {
        if (text::graphemeCount(group.name) > static_cast<std::size_t>(InboxGroups::maxNameCharacters) ||
            group.name.size() > maxNameBytes)
            return std::unexpected(tooLarge("The group name is too long"));
        if (!isSingleLine(group.name)) return std::unexpected(refused("A group needs a single-line name"));
    }

    for (const auto* members : {&groups.folders, &groups.pinnedSessions})
        for (const auto& [member, group] : *members)
            if (auto checked = validateMember(member); !checked) return checked;

    auto frame = WireCoding::wireEncoder().encode(ServerFrame(serverframe::groups{groups}));
    if (!frame) return std::unexpected(WireError(WireErrorCode::adapterFailed, frame.error().message()));
    if (frame->size() > static_cast<std::size_t>(WireLimits::maxFrameBytes))
        return std::unexpected(tooLarge("The group layout exceeds the frame limit"));
    return {};
}

std::expected<std::size_t, WireError> index(const InboxGroups& groups, const UUID& id) {
    auto found = std::find_if(groups.groups.begin(), groups.groups.end(), [&](const auto& g) { return g.id == id; });
    if (found == groups.groups.end()) return std::unexpected(refused("This group no longer exists"));
    return static_cast<std::size_t>(found - groups.groups.begin());
}

Checked validateMember(std::string_view id) {
    if (id.empty() || id.size() > maxMemberBytes) return std::unexpected(refused("Invalid group member ID"));
    return {};
}

Checked remove(InboxGroups& groups, const UUID& id) {
    auto position = index(groups, id);
    if (!position) return std::unexpected(position.error());
    groups.groups.erase(groups.groups.begin() + static_cast<std::ptrdiff_t>(*position));
    std::erase_if(groups.folders, [&](const auto& entry) { return entry.second == id; });
    std::erase_if(groups.pinnedSessions, [&](const auto& entry) { return entry.second == id; });
    return {};
}

Checked reorder(InboxGroups& groups, const std::vector<UUID>& order, const std::vector<UUID>& previous) {
    const auto current = ids(groups);
    if (previous != current)
        return std::unexpected(refused("The group order changed on another device. Try the move again."));
    if (order.size() != current.size() ||
        std::set<UUID>(order.begin(), order.end()) != std::set<UUID>(current.begin(), current.end()))
        return std::unexpected(refused("Reorder must include every current group exactly once"));
    std::vector<InboxGroupDefinition> reordered;
    reordered.reserve(order.size());
    for (const auto& id : order) {
        auto position = index(groups, id);
        if (!position) return std::unexpected(position.error());
        reordered.push_back(groups.groups[*position]);
    }
    groups.groups = std::move(reordered);
    return {};
}

}  // namespace nuvik::host::InboxGroupRules
