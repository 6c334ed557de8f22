// The eight inbox group frames. Every change is an edit of the whole set of
// groups run as an audited write under the one key "host-groups", so all
// devices share its rate budget; the store saves and broadcasts the result.
#include "Audit/AuditEntry.hpp"
#include "Connection/ClientConnection.hpp"
#include "Groups/InboxGroupRules.hpp"
#include "Groups/InboxGroupStore.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::string_view groupsSession = "host-groups";

using Edit = std::function<std::expected<void, WireError>(InboxGroups&)>;

std::vector<UUID> groupIds(const InboxGroups& groups) {
    std::vector<UUID> ids;
    for (const auto& group : groups.groups) ids.push_back(group.id);
    return ids;
}

}  // namespace

asio::awaitable<void> ClientConnection::handleGroups(const ClientFrame& frame) {
    auto requestId = frame.requestId().value_or("");
    if (!groupsEnabled_) {
        outbox_->yield(serverframe::writeResult{
            echoed(requestId),
            WireError(WireErrorCode::notSupported, "This connection has not negotiated inbox groups")});
        co_return;
    }
    auto store = services_->groups;
    if (!store) {
        answerNotHandledYet(frame);
        co_return;
    }

    if (std::holds_alternative<clientframe::listGroups>(frame)) {
        auto checking = requirePairedDevice();
        auto paired = co_await std::move(checking);
        if (!paired) {
            outbox_->yield(serverframe::writeResult{echoed(requestId), paired.error()});
            co_return;
        }
        auto reading = store->snapshot();
        auto groups = co_await std::move(reading);
        if (!groups) {
            outbox_->yield(serverframe::writeResult{echoed(requestId), groups.error()});
            co_return;
        }
        outbox_->yield(serverframe::groups{std::move(*groups)});
        outbox_->yield(serverframe::writeResult{echoed(requestId), std::nullopt});
        co_return;
    }

    std::string detail;
    std::string name;
    Edit edit;
    if (const auto* f = std::get_if<clientframe::createGroup>(&frame)) {
        detail = "create";
        name = f->group.name;
        edit = [group = f->group](InboxGroups& groups) -> std::expected<void, WireError> {
            groups.groups.push_back(group);
            return {};
        };
    } else if (const auto* f = std::get_if<clientframe::renameGroup>(&frame)) {
        detail = "rename";
        name = f->name;
        edit = [id = f->groupId, name = f->name](InboxGroups& groups) -> std::expected<void, WireError> {
            auto position = InboxGroupRules::index(groups, id);
            if (!position) return std::unexpected(position.error());
            groups.groups[*position].name = name;
            return {};
        };
    } else if (const auto* f = std::get_if<clientframe::setGroupTint>(&frame)) {
        detail = "tint";
        edit = [id = f->groupId, tint = f->tint](InboxGroups& groups) -> std::expected<void, WireError> {
            auto position = InboxGroupRules::index(groups, id);
            if (!position) return std::unexpected(position.error());
            groups.groups[*position].tint = tint;
            return {};
        };
    } else if (const auto* f = std::get_if<clientframe::deleteGroup>(&frame)) {
        detail = "delete";
        edit = [id = f->groupId](InboxGroups& groups) { return InboxGroupRules::remove(groups, id); };
    } else if (const auto* f = std::get_if<clientframe::reorderGroups>(&frame)) {
        detail = "reorder";
        // Clients that still send the plain reorder are shown the order as it
        // is; only a request that changes nothing succeeds.
        edit = [order = f->groupIds, outbox = outbox_](InboxGroups& groups) -> std::expected<void, WireError> {
            outbox->yield(serverframe::groups{groups});
            if (order != groupIds(groups))
                return std::unexpected(WireError(WireErrorCode::refused, "Update the app to change the group order."));
            return {};
        };
    } else if (const auto* f = std::get_if<clientframe::reorderGroupsIfCurrent>(&frame)) {
        detail = "reorder";
        edit = [order = f->groupIds, previous = f->previous](InboxGroups& groups) {
            return InboxGroupRules::reorder(groups, order, previous);
        };
    } else if (const auto* f = std::get_if<clientframe::moveGroupMember>(&frame)) {
        detail = "move";
        edit = [member = f->member, id = f->groupId](InboxGroups& groups) -> std::expected<void, WireError> {
            if (id)
                if (auto position = InboxGroupRules::index(groups, *id); !position)
                    return std::unexpected(position.error());
            const auto* folder = std::get_if<InboxGroupMemberFolder>(&member);
            const std::string& key =
                folder ? folder->repoId : std::get<InboxGroupMemberPinnedSession>(member).sessionId;
            if (auto valid = InboxGroupRules::validateMember(key); !valid) return valid;
            auto& assignments = folder ? groups.folders : groups.pinnedSessions;
            if (id)
                assignments[key] = *id;
            else
                assignments.erase(key);
            return {};
        };
    } else {
        co_return;
    }
    auto updating = updateGroups(std::move(requestId), std::move(detail), std::move(name), std::move(edit));
    co_await std::move(updating);
}

asio::awaitable<void> ClientConnection::updateGroups(std::string requestId, std::string detail, std::string name,
                                                     std::function<std::expected<void, WireError>(InboxGroups&)> change) {
    auto store = services_->groups;
    const auto bytes = static_cast<std::int64_t>(name.size());
    WriteAction perform = [store, change]() -> asio::awaitable<SourceResult<void>> {
        auto updating = store->update(change);
        auto updated = co_await std::move(updating);
        if (!updated) co_return std::unexpected(SourceFailure(updated.error()));
        co_return SourceResult<void>{};
    };
    auto writing = write(std::move(requestId), std::string(groupsSession), AuditKind::updateGroups, bytes,
                         std::move(detail), std::move(perform));
    co_await std::move(writing);
}

}  // namespace nuvik::host
