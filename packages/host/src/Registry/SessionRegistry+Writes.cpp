#include <algorithm>

#include "Permissions/PermissionBroker.hpp"
#include "Registry/SessionRegistry+Internal.hpp"
#include "Registry/WritableRecordSource.hpp"
#include "nuvik/permission/SessionSummary+Permission.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

const std::string pendingPermissionMessage = "Review the pending permission request on its card or on the Mac.";
const std::string busyMessage = "This session is busy again. It was not archived.";

// The prompt must be answered first; the refusal says no input was sent.
SourceFailure pendingPermissionRefusal() { return WireError(WireErrorCode::refused, pendingPermissionMessage, true); }

// A refused check as the client connection words it, marked as having sent
// nothing to the session.
SourceFailure receiptFailure(const SourceFailure& failure) {
    WireError wire = clientError(failure);
    wire.noSessionInput = true;
    return wire;
}

// A session that has come to rest may be archived; one that works or waits
// on the user is busy.
bool isAtRest(const SessionState& state) {
    return std::holds_alternative<SessionStateIdle>(state) || std::holds_alternative<SessionStateDone>(state) ||
           std::holds_alternative<SessionStateFailed>(state) || std::holds_alternative<SessionStateUnknown>(state);
}

}  // namespace

asio::awaitable<SourceResult<void>> SessionRegistry::requireUnpromptedOnStrand(std::string sessionID) {
    auto row = merged_.find(sessionID);
    if ((row == merged_.end() || !isPermissionPending(row->second)) && broker_) {
        // The broker may have taken in a request that no merge has shown yet.
        auto asking = broker_->hasPendingRequests();
        const bool holding = co_await std::move(asking);
        if (holding) {
            auto merging = recomputeOnStrand();
            co_await std::move(merging);
        }
    }
    row = merged_.find(sessionID);
    if (row == merged_.end()) co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
    if (isPermissionPending(row->second)) co_return std::unexpected(pendingPermissionRefusal());
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> SessionRegistry::requireUnpromptedInput(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, sessionID]() { return self->requireUnpromptedOnStrand(sessionID); });
    auto checked = co_await std::move(op);
    co_return checked;
}

asio::awaitable<SourceResult<void>> SessionRegistry::deliverOnStrand(Route route,
                                                                     std::variant<std::string, TerminalKey> input) {
    SourceResult<void> sent;
    if (auto* text = std::get_if<std::string>(&input)) {
        auto sending = route.source->send(*text, route.rawID);
        sent = co_await std::move(sending);
    } else {
        auto sending = route.source->send(std::get<TerminalKey>(input), route.rawID);
        sent = co_await std::move(sending);
    }
    if (!sent) co_return sent;
    auto refreshing = refreshOnStrand(route.source->id());
    co_await std::move(refreshing);
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> SessionRegistry::send(std::string text, std::string sessionID, bool forReceipt) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, text, sessionID, forReceipt]() -> asio::awaitable<SourceResult<void>> {
        auto checking = self->requireUnpromptedOnStrand(sessionID);
        auto checked = co_await std::move(checking);
        std::optional<SourceFailure> refused;
        std::optional<Route> route;
        if (!checked) {
            refused = std::move(checked.error());
        } else if (auto found = self->routeOnStrand(sessionID, SessionCapabilities::sendText)) {
            route = std::move(*found);
        } else {
            refused = SourceFailure(std::move(found.error()));
        }
        if (refused) co_return std::unexpected(forReceipt ? receiptFailure(*refused) : std::move(*refused));

        auto delivering = self->deliverOnStrand(std::move(*route), text);
        co_return co_await std::move(delivering);
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<void>> SessionRegistry::send(TerminalKey key, std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, key, sessionID]() -> asio::awaitable<SourceResult<void>> {
        auto checking = self->requireUnpromptedOnStrand(sessionID);
        auto checked = co_await std::move(checking);
        if (!checked) co_return checked;
        auto route = self->routeOnStrand(sessionID, SessionCapabilities::sendKeys);
        if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));

        auto delivering = self->deliverOnStrand(std::move(*route), key);
        co_return co_await std::move(delivering);
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<PermissionOwner> SessionRegistry::permissionOwner(std::string sessionID, std::string permissionID) {
    auto self = shared_from_this();
    auto op = onStrand<PermissionOwner>([self, sessionID, permissionID]() -> asio::awaitable<PermissionOwner> {
        auto published = self->merged_.find(sessionID);
        if (published == self->merged_.end()) co_return permissionowner::unknownSession{};
        // A copy: the row may be replaced while the broker is asked.
        const SessionSummary row = published->second;
        if (row.codexConversationScope) co_return permissionowner::stale{};
        if (!row.pendingPermission || row.pendingPermission->id != permissionID) co_return permissionowner::stale{};
        // Made-up rows and Roro's prompts are answered where they are shown.
        if (row.source == hookSourceID || row.source == "roro") co_return permissionowner::stale{};

        if (self->broker_) {
            auto fetching = self->broker_->held();
            const std::vector<HeldPermission> held = co_await std::move(fetching);
            auto request = std::find_if(held.begin(), held.end(),
                                        [&](const HeldPermission& p) { return p.request.id == permissionID; });
            if (request != held.end()) {
                const bool sameSession = row.agent == rawValue(request->agent) && row.source != "opencode" &&
                                         row.agentSessionID && *row.agentSessionID == request->claudeSessionID;
                if (!sameSession) co_return permissionowner::stale{};
                auto route = self->routes_.find(sessionID);
                if (route == self->routes_.end()) co_return permissionowner::broker{};
                // Held across the check, which may outlast the route.
                const std::shared_ptr<SessionSource> source = route->second.source;
                const std::string rawID = route->second.rawID;
                auto* verifier = dynamic_cast<WritableRecordSource*>(source.get());
                if (!verifier) co_return permissionowner::broker{};
                auto verifying = verifier->verifyWritableRecord(rawID);
                auto writable = co_await std::move(verifying);
                if (!writable) co_return permissionowner::stale{};
                co_return permissionowner::broker{};
            }
        }

        auto route = self->routes_.find(sessionID);
        if (route == self->routes_.end()) co_return permissionowner::stale{};
        co_return permissionowner::source{route->second.source, route->second.rawID};
    });
    auto owner = co_await std::move(op);
    co_return owner;
}

asio::awaitable<SourceResult<void>> SessionRegistry::archive(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, sessionID]() -> asio::awaitable<SourceResult<void>> {
        auto row = self->merged_.find(sessionID);
        if (row == self->merged_.end())
            co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
        if (!isAtRest(row->second.state))
            co_return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, busyMessage)));
        auto parking = self->parkOnStrand(sessionID, std::nullopt);
        auto parked = co_await std::move(parking);
        co_return parked;
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> SessionRegistry::subagentTranscript(
    std::string sessionID, std::string subagentID, int limit) {
    using Result = SourceResult<std::vector<TranscriptEntry>>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID, subagentID, limit]() -> asio::awaitable<Result> {
        auto row = self->merged_.find(sessionID);
        if (row == self->merged_.end())
            co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
        const auto& subagents = row->second.subagents;
        const bool listed = subagents && std::any_of(subagents->begin(), subagents->end(),
                                                     [&](const SubagentSummary& s) { return s.id == subagentID; });
        if (!listed) co_return std::unexpected(SourceFailure(unknownSubagent));
        auto route = self->routeOnStrand(sessionID, SessionCapabilities::readTranscript);
        if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));

        auto reading = route->source->subagentTranscript(route->rawID, subagentID, limit);
        auto entries = co_await std::move(reading);
        if (!entries) {
            // The source no longer knows the session: to the client the
            // subagent is what is gone.
            const auto* error = std::get_if<SourceError>(&entries.error());
            if (error && error->kind == SourceError::Kind::unknownSession)
                co_return std::unexpected(SourceFailure(unknownSubagent));
        }
        co_return entries;
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
