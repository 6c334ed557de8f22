#include "Registry/FrameQueue.hpp"
#include "Registry/SessionRegistry+Internal.hpp"
#include "nuvik/permission/SessionSummary+Permission.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<SessionSubscription> SessionRegistry::connect(std::optional<std::uint64_t> lastSeq) {
    auto self = shared_from_this();
    auto op = onStrand<SessionSubscription>([self, lastSeq]() -> asio::awaitable<SessionSubscription> {
        std::optional<std::vector<ServerFrame>> missed;
        if (lastSeq) missed = self->log_.frames(*lastSeq);
        SessionSubscription subscription;
        if (missed)
            subscription.initial = std::move(*missed);
        else
            subscription.initial.push_back(
                ServerFrame(serverframe::snapshot{self->log_.currentSeq(), self->sortedSessions()}));
        auto queue = std::make_shared<FrameQueue>();
        subscription.stream = queue;
        subscription.id = UUID::random();
        self->subscribers_[subscription.id] = std::move(queue);
        co_return subscription;
    });
    auto subscription = co_await std::move(op);
    co_return subscription;
}

asio::awaitable<void> SessionRegistry::disconnect(UUID id) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, id]() -> asio::awaitable<void> {
        auto it = self->subscribers_.find(id);
        if (it == self->subscribers_.end()) co_return;
        auto queue = std::move(it->second);
        self->subscribers_.erase(it);
        queue->finish();
    });
    co_await std::move(op);
}

bool SessionRegistry::isUnprompted(const std::string& sessionID) const {
    std::lock_guard lock(unpromptedMutex_);
    return unpromptedSessions_.contains(sessionID);
}

// Never suspends, so a batch has consecutive numbers and nobody sees the rows
// half replaced.
void SessionRegistry::publish(SessionRows rows) {
    std::vector<ServerFrame> frames;
    for (const auto& [id, row] : rows) {
        auto published = merged_.find(id);
        if (published != merged_.end() && published->second == row) continue;
        ServerFrame frame(serverframe::sessionUpdated{log_.nextSeq(), row});
        log_.append(frame);
        frames.push_back(std::move(frame));
    }
    for (const auto& [id, row] : merged_) {
        if (rows.contains(id)) continue;
        ServerFrame frame(serverframe::sessionRemoved{log_.nextSeq(), id});
        log_.append(frame);
        frames.push_back(std::move(frame));
    }
    std::set<std::string> unprompted;
    for (const auto& [id, row] : rows)
        if (!isPermissionPending(row)) unprompted.insert(row.id);
    {
        std::lock_guard lock(unpromptedMutex_);
        unpromptedSessions_ = std::move(unprompted);
    }
    merged_ = std::move(rows);
    reconcileResumeClaims();
    if (frames.empty()) return;
    reserveSequence();
    for (auto& [id, queue] : subscribers_)
        for (const auto& frame : frames) queue->push(frame);
}

}  // namespace nuvik::host
