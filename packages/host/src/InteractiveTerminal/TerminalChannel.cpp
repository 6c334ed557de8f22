#include "InteractiveTerminal/TerminalChannel.hpp"

#include <atomic>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Audit/AuditLog.hpp"
#include "Connection/ConnectionTask.hpp"
#include "Devices/DeviceStore.hpp"
#include "InteractiveTerminal/InteractiveSource.hpp"
#include "InteractiveTerminal/TerminalOwners.hpp"
#include "KeepAwake/DurationClock.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Serve/OpenSockets.hpp"
#include "Server/HostServer.hpp"
#include "TerminalInput/TerminalInputCheck.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

using Instant = DurationClock::Duration;

asio::awaitable<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// What both modes share once the selection was admitted.
struct Channel {
    std::shared_ptr<const TerminalChannelServices> services;
    std::string device;
    std::shared_ptr<WebSocketInbound> inbound;
    std::shared_ptr<WebSocketOutbound> outbound;
    std::shared_ptr<DurationClock> clock;
    std::shared_ptr<std::atomic<Instant>> activity;
    TerminalSelection selection;
    std::optional<UUID> lease;
    std::shared_ptr<SessionSource> source;
    std::string rawID;
    std::shared_ptr<InteractiveTerminal> terminal;

    void touch() const { activity->store(clock->now()); }
    Date date() const {
        if (services->now) return services->now();
        return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
    }
};

// The next message as a `T`: a text message or the end of the stream is
// stale, an oversized or undecodable one unsupported.
template <class T> asio::awaitable<SourceResult<T>> message(std::shared_ptr<WebSocketInbound> inbound) {
    using Result = SourceResult<T>;
    auto reading = inbound->next();
    auto read = co_await std::move(reading);
    if (!read || read->kind == WebSocketMessage::Kind::text) co_return Result(std::unexpected(SourceError::stalePrompt()));
    if (read->data.size() > TerminalChannel::maxMessageBytes) co_return Result(std::unexpected(SourceError::notSupported()));
    auto decoded = WireCoding::decoder().decode<T>(read->data);
    if (!decoded) co_return Result(std::unexpected(SourceError::notSupported()));
    co_return Result(std::move(*decoded));
}

asio::awaitable<SourceResult<void>> validateTurn(std::shared_ptr<Channel> channel, const Data& input) {
    const auto& services = *channel->services;
    if (!services.devices || !services.devices->contains(channel->device))
        co_return std::unexpected(SourceError::stalePrompt());
    auto looking = services.registry->session(channel->selection.session);
    auto row = co_await std::move(looking);
    if (!row) co_return std::unexpected(SourceError::stalePrompt());
    if (!row->terminalInstance || *row->terminalInstance != channel->selection.instance)
        co_return std::unexpected(SourceError::stalePrompt());
    // A zmx session types only with the keys capability.
    if (!input.empty() && channel->source->id() == "zmx" && !row->capabilities.contains(SessionCapabilities::sendKeys))
        co_return std::unexpected(SourceError::stalePrompt());
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> writeTurn(std::shared_ptr<Channel> channel, Data input) {
    const auto& services = *channel->services;
    const std::string session = channel->selection.session;
    auto check = std::make_shared<TerminalInputCheck>(services.registry, session);
    auto binding = check->bind();
    auto registry = services.registry;
    TerminalOwners::Write write = [registry, session](std::string_view bytes, InteractiveTerminal& terminal) {
        return registry->writeUnprompted(session, [&] { return terminal.input(std::string(bytes)); });
    };
    const std::string bytes = input.toString();
    if (bytes.empty())
        co_return services.owners->turn(*channel->lease, bytes, *channel->terminal, TerminalOwners::Clock::now(), write);

    AuditEntry entry{channel->date(), channel->device, session, AuditKind::terminalInput,
                     static_cast<std::int64_t>(bytes.size()), std::string(AuditEntry::requested), std::nullopt};
    auto recording = services.audit->recordIntent(entry);
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(SourceFailure(recorded.error()));

    SourceResult<void> result;
    std::exception_ptr thrown;
    try {
        auto checking = check->check(false, channel->terminal);
        result = co_await std::move(checking);
        if (result)
            result = services.owners->turn(*channel->lease, bytes, *channel->terminal, TerminalOwners::Clock::now(),
                                           write);
    } catch (...) {
        thrown = std::current_exception();
    }
    entry.time = channel->date();
    if (thrown)
        entry.result = std::string(rawValue(clientError(thrown).code));
    else
        entry.result = result ? "ok" : std::string(rawValue(clientError(result.error()).code));
    auto outcome = services.audit->recordOutcome(entry);
    co_await std::move(outcome);
    if (thrown) std::rethrow_exception(thrown);
    co_return result;
}

asio::awaitable<SourceResult<void>> checkTurn(std::shared_ptr<Channel> channel, Data input) {
    auto validating = validateTurn(channel, input);
    auto valid = co_await std::move(validating);
    if (!valid) co_return valid;
    auto writing = writeTurn(channel, std::move(input));
    co_return co_await std::move(writing);
}

asio::awaitable<SourceResult<void>> sendUpdate(std::shared_ptr<Channel> channel, TerminalUpdate update) {
    auto encoded = WireCoding::wireEncoder().encode(update);
    if (!encoded) co_return std::unexpected(SourceError::notSupported());
    if (!channel->services->devices || !channel->services->devices->contains(channel->device))
        co_return std::unexpected(SourceError::stalePrompt());
    auto sending = channel->outbound->send(WebSocketMessage{WebSocketMessage::Kind::binary, std::move(*encoded)});
    if (!co_await std::move(sending)) co_return std::unexpected(SourceError::commandFailed("terminal socket write failed"));
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> answerTurns(std::shared_ptr<Channel> channel) {
    Data input;
    std::optional<TerminalGrid> last;
    for (;;) {
        auto asking = isCancelled();
        if (co_await std::move(asking)) co_return SourceResult<void>{};
        auto checking = checkTurn(channel, input);
        auto checked = co_await std::move(checking);
        if (!checked) co_return checked;
        auto reading = channel->terminal->screen();
        auto grid = co_await std::move(reading);
        if (!grid) co_return std::unexpected(grid.error());
        if (!grid->isSupported()) co_return std::unexpected(SourceError::notSupported());
        const UUID ticket = UUID::random();
        TerminalUpdate update{ticket, last && *last == *grid ? std::nullopt : std::optional<TerminalGrid>(*grid),
                              std::nullopt, std::nullopt};
        auto sending = sendUpdate(channel, std::move(update));
        auto sent = co_await std::move(sending);
        if (!sent) co_return sent;
        auto receiving = message<TerminalTurn>(channel->inbound);
        auto turn = co_await std::move(receiving);
        if (!turn) co_return std::unexpected(turn.error());
        if (turn->ticket != ticket) co_return std::unexpected(SourceError::stalePrompt());
        channel->touch();
        input = std::move(turn->input);
        last = std::move(*grid);
    }
}

asio::awaitable<void> readTurns(std::shared_ptr<Channel> channel, std::shared_ptr<TerminalInbox> inbox) {
    for (;;) {
        auto receiving = message<TerminalTurn>(channel->inbound);
        auto turn = co_await std::move(receiving);
        if (!turn) {
            inbox->fail(turn.error());
            co_return;
        }
        channel->touch();
        inbox->deliver(std::move(*turn));
    }
}

// Gives back the grant and the terminal (the keeper's keyboard) before the
// client hears that the channel ended, so a channel it opens next finds both free.
void release(Channel& channel) {
    if (channel.lease) channel.services->owners->release(*channel.lease);
    channel.lease.reset();
    channel.terminal.reset();
}

asio::awaitable<SourceResult<void>> pushTurns(std::shared_ptr<Channel> channel) {
    auto inbox = std::make_shared<TerminalInbox>();
    auto executor = co_await asio::this_coro::executor;
    const ConnectionStrand strand = asio::make_strand(executor);
    auto reader = ConnectionTask::spawn(strand, [channel, inbox] { return readTurns(channel, inbox); });
    TerminalPush::Check check = [channel](TerminalTurn turn) { return checkTurn(channel, std::move(turn.input)); };
    TerminalPush::Send send = [channel](TerminalUpdate update) { return sendUpdate(channel, std::move(update)); };
    SourceResult<void> result;
    std::exception_ptr thrown;
    {
        TerminalPush push(channel->terminal, inbox, std::move(check), std::move(send), channel->services->timing);
        try {
            auto running = push.run();
            result = co_await std::move(running);
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    release(*channel);
    // The close goes out before the reader is stopped; its read ends with it.
    if (!thrown && !result) {
        auto closing = channel->outbound->close(closeCode(TerminalChannel::closeReason(result.error())),
                                                std::string(rawValue(TerminalChannel::closeReason(result.error()))));
        co_await std::move(closing);
    }
    reader->cancel();
    auto ending = reader->finished();
    co_await std::move(ending);
    if (thrown) std::rethrow_exception(thrown);
    co_return result;
}

asio::awaitable<SourceResult<void>> serveChannel(std::shared_ptr<Channel> channel) {
    const auto& services = *channel->services;
    auto receiving = message<TerminalSelection>(channel->inbound);
    auto selection = co_await std::move(receiving);
    if (!selection) co_return std::unexpected(selection.error());
    if (!selection->hasAcceptableSession()) co_return std::unexpected(SourceError::notSupported());
    channel->selection = std::move(*selection);

    auto lease = services.owners->take(channel->selection, channel->device, TerminalOwners::Clock::now());
    if (!lease) co_return std::unexpected(lease.error());
    channel->lease = *lease;

    auto routing = services.registry->route(channel->selection.session, SessionCapabilities::readScreen);
    auto route = co_await std::move(routing);
    if (!route) co_return std::unexpected(SourceFailure(route.error()));
    channel->source = route->source;
    channel->rawID = route->rawID;
    auto interactive = interactiveSource(route->source);
    if (!interactive) co_return std::unexpected(SourceError::notSupported());
    auto attaching = interactive->attach(channel->rawID, channel->selection.instance);
    auto attached = co_await std::move(attaching);
    if (!attached) co_return std::unexpected(attached.error());
    channel->terminal = std::move(*attached);

    if (channel->selection.wantsPush()) {
        auto pushing = pushTurns(channel);
        co_return co_await std::move(pushing);
    }
    auto answering = answerTurns(channel);
    co_return co_await std::move(answering);
}

asio::awaitable<void> watch(std::shared_ptr<Channel> channel) {
    const auto limit = std::chrono::duration_cast<Instant>(channel->services->idleLimit);
    for (;;) {
        auto sleeping = channel->clock->sleepUntil(channel->activity->load() + limit);
        co_await std::move(sleeping);
        if (channel->clock->now() - channel->activity->load() < limit) continue;
        auto closing = channel->outbound->close(closeCode(TerminalCloseReason::timeout),
                                                std::string(rawValue(TerminalCloseReason::timeout)));
        co_await std::move(closing);
        co_return;
    }
}

asio::awaitable<void> runOnStrand(std::shared_ptr<Channel> channel) {
    auto executor = co_await asio::this_coro::executor;
    const ConnectionStrand strand = asio::make_strand(executor);
    const auto& services = *channel->services;
    std::optional<UUID> registration;
    if (services.sockets) {
        auto outbound = channel->outbound;
        OpenSockets::Writer writer = [outbound](int code, std::string reason) {
            return outbound->close(static_cast<std::uint16_t>(code), std::move(reason));
        };
        auto registering = services.sockets->opened(std::move(writer));
        registration = co_await std::move(registering);
    }
    channel->touch();
    auto watchdog = ConnectionTask::spawn(strand, [channel] { return watch(channel); });

    SourceResult<void> outcome;
    try {
        auto serving = serveChannel(channel);
        outcome = co_await std::move(serving);
    } catch (...) {
        outcome = std::unexpected(SourceError::notSupported());
    }
    release(*channel);
    if (!outcome) {
        // Nothing happens when the socket is already closing (the push mode,
        // the watchdog or a stopping host closed it first).
        const TerminalCloseReason reason = TerminalChannel::closeReason(outcome.error());
        auto closing = channel->outbound->close(closeCode(reason), std::string(rawValue(reason)));
        co_await std::move(closing);
    }
    if (registration) {
        auto closed = services.sockets->closed(*registration);
        co_await std::move(closed);
    }
    watchdog->cancel();
    auto ending = watchdog->finished();
    co_await std::move(ending);
}

}  // namespace

namespace TerminalChannel {

TerminalCloseReason closeReason(const SourceFailure& failure) {
    if (const auto* error = std::get_if<SourceError>(&failure)) {
        switch (error->kind) {
        case SourceError::Kind::unknownSession:
        case SourceError::Kind::stalePrompt: return TerminalCloseReason::expired;
        case SourceError::Kind::readOnly: return TerminalCloseReason::busy;
        default: return TerminalCloseReason::unsupported;
        }
    }
    if (std::get<WireError>(failure).code == WireErrorCode::rateLimited) return TerminalCloseReason::rateLimited;
    return TerminalCloseReason::unsupported;
}

asio::awaitable<void> run(std::shared_ptr<const TerminalChannelServices> services, std::string device,
                          std::shared_ptr<WebSocketInbound> inbound, std::shared_ptr<WebSocketOutbound> outbound) {
    auto channel = std::make_shared<Channel>();
    channel->services = services;
    channel->device = std::move(device);
    channel->inbound = std::move(inbound);
    channel->outbound = std::move(outbound);
    channel->clock = services->clock ? services->clock : std::make_shared<ContinuousClock>();
    channel->activity = std::make_shared<std::atomic<Instant>>(channel->clock->now());
    auto executor = co_await asio::this_coro::executor;
    // One strand for the channel, its watchdog, its reader and its push loop.
    auto strand = asio::make_strand(executor);
    auto running = asio::co_spawn(strand, runOnStrand(channel), asio::use_awaitable);
    co_await std::move(running);
}

}  // namespace TerminalChannel

void addTerminalRoute(HostServer& server, std::shared_ptr<const TerminalChannelServices> services) {
    const HostConfig config = server.config();
    auto devices = server.devices();
    server.router().addWebSocket(
        "/v1/terminal",
        [config, devices](HttpRequest request) -> asio::awaitable<std::optional<HttpResponse>> {
            if (auto refused = HostServer::checkClientPeer(request, config)) co_return refused;
            auto checking = HostServer::authenticateDevice(request, devices);
            auto device = co_await std::move(checking);
            if (!device) co_return device.error();
            if (!config.terminalDevices.contains(device->id)) co_return HttpResponse::error(403);
            co_return std::nullopt;
        },
        [devices, services](HttpRequest request, std::shared_ptr<WebSocketInbound> inbound,
                            std::shared_ptr<WebSocketOutbound> outbound) -> asio::awaitable<void> {
            // Asked again: the device may have been revoked since the upgrade.
            auto checking = HostServer::authenticateDevice(request, devices);
            auto device = co_await std::move(checking);
            if (!device) co_return;
            auto running = TerminalChannel::run(services, device->id, std::move(inbound), std::move(outbound));
            co_await std::move(running);
        });
}

}  // namespace nuvik::host
