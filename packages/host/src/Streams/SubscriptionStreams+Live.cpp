#include <exception>

#include <boost/asio/this_coro.hpp>

#include "Connection/Outbox.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Streams/ScreenFollower.hpp"
#include "Streams/SubscriptionStreams.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

bool isSourceError(const SourceFailure& failure, SourceError::Kind kind) {
    const auto* error = std::get_if<SourceError>(&failure);
    return error && error->kind == kind;
}

// False when the sleep was cut short (cancellation).
asio::awaitable<bool> sleepFor(const std::shared_ptr<DurationClock>& clock, DurationClock::Duration duration) {
    try {
        auto sleeping = clock->sleepUntil(clock->now() + duration);
        co_await std::move(sleeping);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace

asio::awaitable<bool> SubscriptionStreams::follow(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                                                  std::shared_ptr<Outbox> outbox, DurationClock::Duration pace,
                                                  std::shared_ptr<DurationClock> clock,
                                                  std::optional<ScreenKey>& last) {
    auto opening = registry->followScreen(sessionId);
    auto opened = co_await std::move(opening);
    if (!opened || !*opened) co_return false;
    std::shared_ptr<ScreenFollower> follower = *opened;

    // Every way out after opening closes the follower. A gone session ends
    // the stream; any other failure lets an uncancelled stream poll.
    std::optional<SourceFailure> failure;
    bool ends = false;
    bool thrown = false;
    try {
        auto first = follower->current(firstScreenDeadline);
        auto current = co_await std::move(first);
        auto isCancelledState = co_await asio::this_coro::cancellation_state;
        const bool isCancelledDone = isCancelledState.cancelled() != asio::cancellation_type::none;
        if (isCancelledDone) {
            follower->close();
            co_return true;
        }
        if (!current) {
            failure = current.error();
        } else {
            ScreenSnapshot snapshot = std::move(*current);
            for (;;) {
                auto routing = registry->route(sessionId, SessionCapabilities::readScreen);
                auto route = co_await std::move(routing);
                if (!route) {
                    failure = SourceFailure(route.error());
                    break;
                }
                snapshot.sessionId = sessionId;
                // A pushed screen may confirm a pending model switch.
                auto confirming = registry->confirmModelScreen(sessionId, snapshot.vt);
                co_await std::move(confirming);
                auto key = ScreenKey::of(snapshot);
                if (!last || *last != key) {
                    last = std::move(key);
                    outbox->yield(ServerFrame(serverframe::screen{fitted(snapshot)}), true);
                }
                auto pacing = sleepFor(clock, pace);
                const bool pacingDone = co_await std::move(pacing);
                if (!pacingDone) break;

                std::optional<ScreenSnapshot> pushed;
                while (!pushed) {
                    auto waiting = follower->next(nextScreenDeadline);
                    auto next = co_await std::move(waiting);
                    auto stoppedState = co_await asio::this_coro::cancellation_state;
                    const bool stoppedDone = stoppedState.cancelled() != asio::cancellation_type::none;
                    if (stoppedDone) {
                        ends = true;
                        break;
                    }
                    if (!next) {
                        failure = next.error();
                        break;
                    }
                    pushed = std::move(*next);
                }
                if (!pushed) break;
                snapshot = std::move(*pushed);
            }
        }
    } catch (const std::exception&) {
        // A cancelled wait ends here; an uncancelled failure lets the stream poll.
        thrown = true;
    }
    follower->close();
    if (ends) co_return true;
    (void)thrown;
    if (failure && isSourceError(*failure, SourceError::Kind::unknownSession)) co_return true;
    auto stoppingState = co_await asio::this_coro::cancellation_state;
    const bool stopped = stoppingState.cancelled() != asio::cancellation_type::none;
    co_return stopped;
}

asio::awaitable<void> SubscriptionStreams::screen(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                                                  std::shared_ptr<Outbox> outbox, DurationClock::Duration interval,
                                                  DurationClock::Duration pace,
                                                  std::shared_ptr<DurationClock> clock) {
    try {
        std::optional<ScreenKey> last;
        auto following = follow(sessionId, registry, outbox, pace, clock, last);
        const bool followingDone = co_await std::move(following);
        if (followingDone) co_return;
        for (;;) {
            auto stoppedState = co_await asio::this_coro::cancellation_state;
            const bool stoppedDone = stoppedState.cancelled() != asio::cancellation_type::none;
            if (stoppedDone) co_return;
            auto reading = registry->screen(sessionId);
            auto snapshot = co_await std::move(reading);
            if (!snapshot) {
                if (isSourceError(snapshot.error(), SourceError::Kind::unknownSession) ||
                    isSourceError(snapshot.error(), SourceError::Kind::notSupported))
                    co_return;
            } else if (*snapshot) {
                auto key = ScreenKey::of(**snapshot);
                if (!last || *last != key) {
                    last = std::move(key);
                    outbox->yield(ServerFrame(serverframe::screen{fitted(std::move(**snapshot))}), true);
                }
            }
            auto sleeping = sleepFor(clock, interval);
            const bool sleepingDone = co_await std::move(sleeping);
            if (!sleepingDone) co_return;
        }
    } catch (const std::exception&) {
        // Cancellation surfaces as an exception from the next await.
    }
}

asio::awaitable<void> SubscriptionStreams::streamingText(std::string sessionId,
                                                         std::shared_ptr<SessionRegistry> registry,
                                                         std::shared_ptr<Outbox> outbox,
                                                         DurationClock::Duration interval,
                                                         std::shared_ptr<DurationClock> clock) {
    try {
        std::optional<StreamingText> last;
        for (;;) {
            auto stoppedState = co_await asio::this_coro::cancellation_state;
            const bool stoppedDone = stoppedState.cancelled() != asio::cancellation_type::none;
            if (stoppedDone) co_return;
            auto reading = registry->streamingText(sessionId);
            auto current = co_await std::move(reading);
            if (current && current != last) {
                outbox->yield(ServerFrame(serverframe::streamingText{*current}), true);
            } else if (!current && last) {
                // The reply is over: the client clears what it shows.
                StreamingText closing(sessionId, "", last->source, true, false, registry->currentDate());
                outbox->yield(ServerFrame(serverframe::streamingText{closing}), true);
            }
            last = std::move(current);
            auto sleeping = sleepFor(clock, interval);
            co_await std::move(sleeping);
        }
    } catch (const std::exception&) {
        // Cancellation surfaces as an exception from the next await.
    }
}

}  // namespace nuvik::host
