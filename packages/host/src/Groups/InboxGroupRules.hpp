#pragma once
// The rules every stored set of inbox groups keeps, and the edits the group
// frames make to one. Each failure is the sentence a client shows.
#include <expected>
#include <string_view>
#include <vector>

#include "nuvik/inbox/InboxGroups.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host::InboxGroupRules {

inline constexpr std::size_t maxNameBytes = 320;
inline constexpr std::size_t maxMemberBytes = 4'096;

using Checked = std::expected<void, WireError>;

// The first rule the value breaks, in a fixed order.
Checked validate(const InboxGroups& groups);
// The position of the first group with the id.
std::expected<std::size_t, WireError> index(const InboxGroups& groups, const UUID& id);
// A repository or session id about to be assigned.
Checked validateMember(std::string_view id);
// Removes the group and every folder and pinned session assigned to it.
Checked remove(InboxGroups& groups, const UUID& id);
// Puts the groups in `order`, refused unless `previous` is the order as it is.
Checked reorder(InboxGroups& groups, const std::vector<UUID>& order, const std::vector<UUID>& previous);

}  // namespace nuvik::host::InboxGroupRules
