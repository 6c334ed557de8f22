#include <functional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "InteractiveTerminal/TerminalOwners.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Streams/SubscriptionStreams.hpp"
#include "Streams/TranscriptStream.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

using Stream = std::function<asio::awaitable<void>()>;

constexpr auto screenPace = std::chrono::milliseconds(50);

DurationClock::Duration clockDuration(Seconds seconds) {
    return std::chrono::duration_cast<DurationClock::Duration>(seconds);
}

// Runs the streams side by side until every one has ended; cancelling the
// caller cancels them all.
asio::awaitable<void> runAll(std::vector<Stream> streams) {
    auto executor = co_await asio::this_coro::executor;
    using Spawned = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Spawned> spawned;
    for (auto& stream : streams) spawned.push_back(asio::co_spawn(executor, stream(), asio::deferred));
    auto group = asio::experimental::make_parallel_group(std::move(spawned));
    auto waiting = group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    co_await std::move(waiting);
}

}  // namespace

ConnectionTask::Body ClientConnection::subscriptionBody(const std::string& sessionId, bool transcript,
                                                       bool screen) const {
    const auto& config = *services_->config;
    const auto screenInterval = clockDuration(config.screenInterval);
    auto registry = services_->registry;
    auto clock = services_->clock;
    auto outbox = outbox_;
    std::vector<Stream> streams;
    if (transcript) {
        auto services = services_;
        auto stream = std::make_shared<TranscriptStream>(
            sessionId, registry, outbox, clockDuration(config.transcriptInterval), clock,
            [services](std::string_view line) { services->diagnose(line); });
        stream->setAttachments(services_->attachmentService);
        streams.push_back([stream]() { return stream->run(); });
        streams.push_back([sessionId, registry, outbox, screenInterval, clock]() {
            return SubscriptionStreams::streamingText(sessionId, registry, outbox, screenInterval, clock);
        });
    }
    if (screen) {
        streams.push_back([sessionId, registry, outbox, screenInterval, clock]() {
            return SubscriptionStreams::screen(sessionId, registry, outbox, screenInterval,
                                               std::chrono::duration_cast<DurationClock::Duration>(screenPace), clock);
        });
    }
    return [streams = std::move(streams)]() { return runAll(streams); };
}

void ClientConnection::unsubscribe(const std::string& sessionId) {
    // The window stops following the session and its input grants on it end.
    if (services_->terminalOwners) services_->terminalOwners->observe(id_, sessionId, false);
    auto found = subscriptions_.find(sessionId);
    if (found == subscriptions_.end()) return;
    found->second->cancel();
    subscriptions_.erase(found);
}

asio::awaitable<void> ClientConnection::subscribe(std::string sessionId, bool transcript, bool screen) {
    unsubscribe(sessionId);

    auto looking = services_->registry->session(sessionId);
    auto row = co_await std::move(looking);
    startSubscription(sessionId, row.has_value(), transcript, screen);
}

void ClientConnection::startSubscription(const std::string& sessionId, bool known, bool transcript, bool screen) {
    if (!known) {
        outbox_->yield(serverframe::error{WireError(
            WireErrorCode::unknownSession, "No session " + text::prefixGraphemes(sessionId, quotedSessionCharacters))});
        return;
    }
    if (subscriptions_.size() >= maxSubscriptions) {
        outbox_->yield(serverframe::error{WireError(WireErrorCode::notSupported, "Too many subscriptions")});
        return;
    }
    if (services_->terminalOwners) services_->terminalOwners->observe(id_, sessionId, screen);
    if (!transcript && !screen) return;
    subscriptions_[sessionId] = ConnectionTask::spawn(strand_, subscriptionBody(sessionId, transcript, screen));
}

}  // namespace nuvik::host
