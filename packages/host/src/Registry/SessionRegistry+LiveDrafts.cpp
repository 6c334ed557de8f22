// Live drafts and broadcasts: which session may be typed into live or take a
// broadcast now, decided on current rows only.
#include <algorithm>
#include <array>
#include <string_view>

#include "Drafts/LiveDraftRefusal.hpp"
#include "Registry/SessionRegistry+Internal.hpp"
#include "Sources/BroadcastSource.hpp"
#include "Sources/LiveDraftSource.hpp"
#include "nuvik/broadcast/BroadcastMessage.hpp"
#include "nuvik/broadcast/BroadcastState.hpp"
#include "nuvik/drafts/LiveDraftAcceptance.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::array<std::string_view, 4> broadcastAgents{"claude", "codex", "opencode", "gemini"};

bool isBroadcastAgent(const std::string& agent) {
    return std::find(broadcastAgents.begin(), broadcastAgents.end(), agent) != broadcastAgents.end();
}

}  // namespace

WireError SessionRegistry::recipientChanged() {
    return WireError(WireErrorCode::refused, "The recipient or its state changed.", true);
}

asio::awaitable<SourceResult<SessionRegistry::LiveDraftTarget>> SessionRegistry::liveDraftTarget(std::string sessionID,
                                                                                                UUID instance) {
    using Result = SourceResult<LiveDraftTarget>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID, instance]() -> asio::awaitable<Result> {
        const auto refuse = [](WireError error) { return Result(std::unexpected(SourceFailure(std::move(error)))); };
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
        auto row = self->merged_.find(sessionID);
        if (row == self->merged_.end()) co_return refuse(LiveDraftRefusal::stale());
        auto route = self->routeOnStrand(sessionID, SessionCapabilities::liveDraft | SessionCapabilities::sendKeys);
        if (!route) co_return refuse(LiveDraftRefusal::unsupported());
        auto* typist = dynamic_cast<LiveDraftSource*>(route->source.get());
        const bool registered = std::any_of(self->sources_.begin(), self->sources_.end(),
                                            [&](const auto& source) { return source->id() == route->source->id(); });
        if (!LiveDraftAgents::supports(row->second.agent) || !typist || !registered)
            co_return refuse(LiveDraftRefusal::unsupported());
        if (row->second.terminalInstance != instance) co_return refuse(LiveDraftRefusal::stale());
        if (!acceptsLiveDraft(row->second) || self->modelBusy_.contains(sessionID) ||
            self->modelPending_.contains(sessionID))
            co_return refuse(LiveDraftRefusal::waiting());
        LiveDraftTarget target;
        target.source = route->source;
        target.typist = std::shared_ptr<LiveDraftSource>(route->source, typist);
        target.rawID = route->rawID;
        co_return target;
    });
    auto result = co_await std::move(op);
    co_return result;
}

void SessionRegistry::decorateBroadcasts(SessionRows& rows) {
    std::erase_if(consumedBroadcasts_, [&](const auto& entry) { return !rows.contains(entry.first); });

    std::map<std::string, int> nativeIDs;
    for (const auto& [id, row] : rows)
        if (row.agentSessionID) ++nativeIDs[*row.agentSessionID];

    std::map<std::string, BroadcastOffer> offers;
    for (auto& [id, row] : rows) {
        auto recipient = terminalRecipients_.find(id);
        auto route = routes_.find(id);
        // No source types broadcasts into terminals, so every candidate is
        // the revision a source put on its own row.
        const std::optional<UUID> candidate = row.broadcastRevision;
        row.broadcastRevision.reset();
        if (!candidate || !isBroadcastAgent(row.agent)) continue;
        const std::optional<SessionState> state = broadcastState(row);
        if (!state || route == routes_.end()) continue;
        const auto& source = route->second.source;
        const bool registered = std::any_of(sources_.begin(), sources_.end(),
                                            [&](const auto& s) { return s.get() == source.get(); });
        if (!registered || !dynamic_cast<BroadcastSource*>(source.get())) continue;
        if (auto consumed = consumedBroadcasts_.find(id); consumed != consumedBroadcasts_.end() && consumed->second == *candidate)
            continue;
        if (row.agentSessionID && nativeIDs[*row.agentSessionID] > 1) continue;
        if (modelBusy_.contains(id) || modelPending_.contains(id)) continue;

        BroadcastOffer::Snapshot snapshot{source.get(),
                                          *candidate,
                                          recipient == terminalRecipients_.end() ? nullptr : recipient->second,
                                          row.agentSessionID,
                                          row.terminalInstance,
                                          row.title,
                                          *state,
                                          row.cwd,
                                          row.repoRoot,
                                          row.updatedAt};
        auto previous = broadcastOffers_.find(id);
        BroadcastOffer offer = previous != broadcastOffers_.end() && previous->second.snapshot == snapshot
                                   ? previous->second
                                   : BroadcastOffer{std::move(snapshot), UUID::random()};
        row.broadcastRevision = offer.revision;
        offers.emplace(id, std::move(offer));
    }
    broadcastOffers_ = std::move(offers);
}

asio::awaitable<SourceResult<void>> SessionRegistry::broadcast(std::string text, std::string sessionID, UUID revision) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, text, sessionID, revision]() -> asio::awaitable<SourceResult<void>> {
        if (!BroadcastMessage::isValid(text))
            co_return std::unexpected(SourceFailure(WireError(WireErrorCode::refused, "Invalid broadcast message.", true)));
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
        auto offer = self->broadcastOffers_.find(sessionID);
        auto route = self->routes_.find(sessionID);
        if (offer == self->broadcastOffers_.end() || offer->second.revision != revision ||
            route == self->routes_.end() || self->sendingBroadcasts_.contains(sessionID))
            co_return std::unexpected(SourceFailure(recipientChanged()));
        // One delivery per session at a time, released on every way out.
        self->sendingBroadcasts_.insert(sessionID);
        struct Sending {
            std::shared_ptr<SessionRegistry> registry;
            std::string sessionID;
            ~Sending() { registry->sendingBroadcasts_.erase(sessionID); }
        } sending{self, sessionID};

        const std::shared_ptr<SessionSource> source = route->second.source;
        const std::string rawID = route->second.rawID;
        const UUID sourceRevision = offer->second.snapshot.sourceRevision;
        auto* taker = dynamic_cast<BroadcastSource*>(source.get());
        if (!taker) co_return std::unexpected(SourceFailure(recipientChanged()));
        auto delivering = taker->broadcast(text, rawID, sourceRevision);
        auto delivered = co_await std::move(delivering);
        if (!delivered) co_return delivered;
        auto refreshing = self->refreshOnStrand(source->id());
        co_await std::move(refreshing);
        co_return SourceResult<void>{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
