#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

std::expected<SessionRegistry::Route, SourceError> SessionRegistry::routeOnStrand(const std::string& sessionID,
                                                                                  SessionCapabilities needs) const {
    auto row = merged_.find(sessionID);
    if (row == merged_.end()) return std::unexpected(SourceError::unknownSession(sessionID));
    auto route = routes_.find(sessionID);
    if (route == routes_.end()) return std::unexpected(SourceError::notSupported());
    const SessionCapabilities missing = needs - row->second.capabilities;
    if (!missing.isEmpty()) {
        // The read-only sentence explains a refused write only; any other
        // missing capability gets the plain refusal.
        const SessionCapabilities writes = SessionCapabilities::sendText | SessionCapabilities::sendKeys;
        if (!missing.isDisjoint(writes))
            if (auto refusal = route->second.source->writeRefusal())
                return std::unexpected(SourceError::readOnly(*refusal));
        return std::unexpected(SourceError::notSupported());
    }
    return route->second;
}

asio::awaitable<std::expected<SessionRegistry::Route, SourceError>> SessionRegistry::route(std::string sessionID,
                                                                                           SessionCapabilities needs) {
    using Result = std::expected<Route, SourceError>;
    auto self = shared_from_this();
    auto op = onStrand<Result>(
        [self, sessionID, needs]() -> asio::awaitable<Result> { co_return self->routeOnStrand(sessionID, needs); });
    auto found = co_await std::move(op);
    co_return found;
}

std::vector<std::string> SessionRegistry::sourceIDsOnStrand() const {
    std::vector<std::string> ids;
    ids.reserve(sources_.size());
    for (const auto& source : sources_) ids.push_back(source->id());
    return ids;
}

asio::awaitable<std::vector<std::string>> SessionRegistry::sourceIDs() {
    auto self = shared_from_this();
    auto op = onStrand<std::vector<std::string>>(
        [self]() -> asio::awaitable<std::vector<std::string>> { co_return self->sourceIDsOnStrand(); });
    auto ids = co_await std::move(op);
    co_return ids;
}

asio::awaitable<void> SessionRegistry::add(std::shared_ptr<SessionSource> source) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, source]() -> asio::awaitable<void> {
        const std::string id = source->id();
        if (auto follower = self->changeTasks_.find(id); follower != self->changeTasks_.end()) {
            follower->second->cancel();
            self->changeTasks_.erase(follower);
        }
        self->registerOnStrand(source);
        if (self->started_) {
            auto refreshing = self->refreshOnStrand(id);
            co_await std::move(refreshing);
        }
    });
    co_await std::move(op);
}

asio::awaitable<void> SessionRegistry::removeOnStrand(std::string sourceID) {
    if (!firstSource(sourceID)) co_return;
    std::erase_if(sources_, [&](const auto& s) { return s->id() == sourceID; });
    missingResumeSources_.insert(sourceID);
    inventories_.clear();
    loads_.erase(sourceID);
    // Loads of every source under way now find another epoch and store nothing.
    for (const auto& source : sources_) loads_[source->id()] = SourceLoadState{};
    if (auto follower = changeTasks_.find(sourceID); follower != changeTasks_.end()) {
        follower->second->cancel();
        changeTasks_.erase(follower);
    }
    if (auto rows = discovered_.find(sourceID); rows != discovered_.end()) {
        for (const auto& row : rows->second) {
            terminalRecipients_.erase(row.id);
            sheetOffers_.erase(row.id);
            routes_.erase(row.id);
        }
        discovered_.erase(rows);
    }
    auto merging = recomputeOnStrand();
    co_await std::move(merging);
}

asio::awaitable<void> SessionRegistry::remove(std::string sourceID) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, sourceID]() { return self->removeOnStrand(sourceID); });
    co_await std::move(op);
}

}  // namespace nuvik::host
