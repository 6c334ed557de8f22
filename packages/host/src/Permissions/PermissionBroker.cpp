#include "Permissions/PermissionBroker.hpp"

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

// The one-shot completion a waiting hold sleeps on: the outcome is stored,
// then the timer is cancelled to wake the waiter.
struct PermissionBroker::Completion {
    explicit Completion(const asio::strand<asio::any_io_executor>& strand)
        : wake(strand, asio::steady_timer::time_point::max()) {}
    std::optional<Outcome> outcome;
    asio::steady_timer wake;
};

struct PermissionBroker::TimeoutTask {
    asio::cancellation_signal signal;
    bool cancelled = false;
};

std::optional<std::string> PermissionBroker::Outcome::responseBody() const {
    if (auto* d = std::get_if<brokeroutcome::decided>(this)) return d->body;
    return std::nullopt;
}

std::shared_ptr<PermissionBroker> PermissionBroker::make(asio::any_io_executor executor, Duration timeout,
                                                         std::shared_ptr<DurationClock> clock) {
    return std::make_shared<PermissionBroker>(std::move(executor), timeout, std::move(clock));
}

PermissionBroker::PermissionBroker(asio::any_io_executor executor, Duration timeout,
                                   std::shared_ptr<DurationClock> clock)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      timeout_(std::clamp(timeout, minimumTimeout, maximumTimeout)),
      clock_(std::move(clock)) {}

// Runs `f` on the strand, keeping the broker alive while it runs.
template <class F> auto PermissionBroker::onStrand(F f) {
    return asio::co_spawn(strand_, [self = shared_from_this(), f = std::move(f)]() mutable { return f(); },
                          asio::use_awaitable);
}

asio::awaitable<void> PermissionBroker::setOnChange(OnChange onChange) {
    auto op = onStrand([this, onChange = std::move(onChange)]() mutable -> asio::awaitable<void> {
        onChange_ = std::move(onChange);
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<std::vector<HeldPermission>> PermissionBroker::held() {
    auto op = onStrand([this]() -> asio::awaitable<std::vector<HeldPermission>> {
        std::vector<HeldPermission> list;
        list.reserve(order_.size());
        for (const auto& id : order_)
            if (auto found = pending_.find(id); found != pending_.end()) list.push_back(found->second.held);
        co_return list;
    });
    co_return co_await std::move(op);
}

asio::awaitable<bool> PermissionBroker::hasPendingRequests() {
    auto op = onStrand([this]() -> asio::awaitable<bool> { co_return !pending_.empty(); });
    co_return co_await std::move(op);
}

asio::awaitable<bool> PermissionBroker::owns(std::string permissionID) {
    auto op = onStrand([this, permissionID = std::move(permissionID)]() -> asio::awaitable<bool> {
        co_return pending_.contains(permissionID);
    });
    co_return co_await std::move(op);
}

asio::awaitable<PermissionBroker::Outcome> PermissionBroker::hold(std::shared_ptr<const PermissionHook> hook,
                                                                  std::optional<std::string> zmxSession, Date now,
                                                                  AgentKind agent,
                                                                  std::optional<std::string> payload) {
    auto op = onStrand([this, hook = std::move(hook), zmxSession = std::move(zmxSession), now, agent,
                        payload = std::move(payload)]() -> asio::awaitable<Outcome> {
        if (isShutDown_) co_return brokeroutcome::shutDown{};
        HookApproval approval = hook->approval(agent, payload, now);
        const std::string id = approval.request.id;
        // Ids are fresh per approval; should one repeat, the earlier request
        // must still end rather than wait for ever.
        if (pending_.contains(id)) finish(id, brokeroutcome::cancelled{});

        HeldPermission held{agent, std::move(approval.request), hook->sessionID(),
                            zmxSession ? std::optional(text::prefixGraphemes(*zmxSession, maxZmxSessionCharacters))
                                       : std::nullopt,
                            hook->cwd()};
        auto completion = std::make_shared<Completion>(strand_);
        auto timeoutTask = startTimeout(id);
        pending_.insert_or_assign(id, Pending{std::move(approval.evidence), std::move(held), hook, completion,
                                              std::move(timeoutTask)});
        order_.push_back(id);
        notify();

        // The hook's connection may have gone before the request was stored.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) finish(id, brokeroutcome::cancelled{});
        if (!completion->outcome) {
            boost::system::error_code ec;
            auto waiting = completion->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(waiting);
            // Woken without an outcome: the awaiting operation was cancelled.
            if (!completion->outcome) finish(id, brokeroutcome::cancelled{});
        }
        co_return *completion->outcome;
    });
    co_return co_await std::move(op);
}

std::shared_ptr<PermissionBroker::TimeoutTask> PermissionBroker::startTimeout(const std::string& id) {
    auto task = std::make_shared<TimeoutTask>();
    const auto deadline = clock_->now() + timeout_;
    std::weak_ptr<PermissionBroker> weak = weak_from_this();
    asio::co_spawn(
        strand_,
        [weak, clock = clock_, deadline, id, task]() -> asio::awaitable<void> {
            try {
                auto sleeping = clock->sleepUntil(deadline);
                co_await std::move(sleeping);
            } catch (...) {
                // A failed sleep ends the hold like a finished one, unless cancelled.
            }
            if (task->cancelled) co_return;
            if (auto self = weak.lock()) self->finish(id, brokeroutcome::timedOut{});
        },
        asio::bind_cancellation_slot(task->signal.slot(), asio::detached));
    return task;
}

void PermissionBroker::finish(const std::string& id, Outcome outcome) {
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    Pending entry = std::move(found->second);
    pending_.erase(found);
    std::erase(order_, id);
    entry.timeoutTask->cancelled = true;
    entry.timeoutTask->signal.emit(asio::cancellation_type::all);
    entry.completion->outcome = std::move(outcome);
    entry.completion->wake.cancel();
    notify();
}

void PermissionBroker::notify() {
    if (!onChange_) return;
    asio::co_spawn(
        executor_,
        [handler = onChange_]() -> asio::awaitable<void> {
            try {
                auto telling = handler();
                co_await std::move(telling);
            } catch (...) {
                // The listener's failure is its own; the held set stands.
            }
        },
        asio::detached);
}

asio::awaitable<std::expected<void, PermissionBroker::ResolveError>> PermissionBroker::resolve(
    std::string permissionID, PermissionDecision decision, std::optional<std::string> reviewedDigest) {
    auto op = onStrand([this, permissionID = std::move(permissionID), decision = std::move(decision),
                        reviewedDigest =
                            std::move(reviewedDigest)]() -> asio::awaitable<std::expected<void, ResolveError>> {
        auto found = pending_.find(permissionID);
        if (found == pending_.end()) co_return std::unexpected(ResolveError(BrokerError::unknownPermission));
        const Pending& entry = found->second;
        const PermissionRequest& request = entry.held.request;
        const bool reviewed = reviewedDigest && request.pages && request.pages->digest == *reviewedDigest;
        if (request.evidenceComplete == true || reviewed) {
            if (std::holds_alternative<PermissionDecisionCustomAnswer>(decision) &&
                !request.permits(decision, std::nullopt))
                co_return std::unexpected(
                    ResolveError(WireError(WireErrorCode::refused, "Enter an answer within the message length limit.")));
        } else if (!std::holds_alternative<PermissionDecisionDeny>(decision)) {
            co_return std::unexpected(
                ResolveError(WireError(WireErrorCode::refused, "Load the complete request before approving it.")));
        }
        auto body = entry.hook->responseBody(decision, entry.held.agent);
        if (!body)
            co_return std::unexpected(
                std::visit([](const auto& e) { return ResolveError(e); }, body.error()));
        finish(permissionID, brokeroutcome::decided{std::move(*body)});
        co_return std::expected<void, ResolveError>{};
    });
    co_return co_await std::move(op);
}

asio::awaitable<std::expected<PermissionBroker::EvidencePage, SourceError>> PermissionBroker::page(
    std::string permissionID, std::string digest, std::int64_t offset) {
    auto op = onStrand([this, permissionID = std::move(permissionID), digest = std::move(digest),
                        offset]() -> asio::awaitable<std::expected<EvidencePage, SourceError>> {
        auto found = pending_.find(permissionID);
        if (found == pending_.end() || !found->second.evidence) co_return std::unexpected(SourceError::stalePrompt());
        const auto& request = found->second.held.request;
        const std::string& evidence = *found->second.evidence;
        const auto total = static_cast<std::int64_t>(evidence.size());
        if (!request.pages || request.pages->digest != digest || offset < 0 || offset >= total)
            co_return std::unexpected(SourceError::stalePrompt());
        const auto length = std::min(pageBytes, total - offset);
        co_return EvidencePage{evidence.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)),
                               total};
    });
    co_return co_await std::move(op);
}

asio::awaitable<void> PermissionBroker::clear(std::string claudeSessionID, HookClears scope, AgentKind agent) {
    auto op = onStrand([this, claudeSessionID = std::move(claudeSessionID), scope = std::move(scope),
                        agent]() -> asio::awaitable<void> {
        std::vector<std::string> matching;
        for (const auto& id : order_) {
            const auto& held = pending_.at(id).held;
            if (held.claudeSessionID == claudeSessionID && held.agent == agent) matching.push_back(id);
        }
        if (std::holds_alternative<hookclears::all>(scope)) {
            for (const auto& id : matching) finish(id, brokeroutcome::cleared{});
        } else if (auto* tool = std::get_if<hookclears::tool>(&scope)) {
            auto oldest = std::find_if(matching.begin(), matching.end(), [&](const std::string& id) {
                return pending_.at(id).held.request.tool == tool->name;
            });
            if (oldest != matching.end()) finish(*oldest, brokeroutcome::cleared{});
        }
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<void> PermissionBroker::shutdown() {
    auto op = onStrand([this]() -> asio::awaitable<void> {
        isShutDown_ = true;
        const auto ids = order_;
        for (const auto& id : ids) finish(id, brokeroutcome::shutDown{});
        co_return;
    });
    co_await std::move(op);
}

}  // namespace nuvik::host
