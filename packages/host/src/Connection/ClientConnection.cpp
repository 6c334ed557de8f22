#include "Connection/ClientConnection.hpp"

#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "Config/HostConfig.hpp"
#include "Devices/DeviceStore.hpp"
#include "InteractiveTerminal/TerminalOwners.hpp"
#include "Registry/SessionRegistry.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

bool taskCancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The unqualified name of a type, for diagnostics.
std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    if (auto template_ = name.find('<'); template_ != std::string::npos) name.erase(template_);
    if (auto scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
    return name;
}

std::string inboundError(std::string_view type, std::string_view domain, int code) {
    return fmt::format("ws inbound error: {} ({} {})", type, domain, code);
}

}  // namespace

std::shared_ptr<ClientConnection> ClientConnection::make(asio::any_io_executor executor,
                                                         std::shared_ptr<const ConnectionServices> services,
                                                         std::string deviceId, std::shared_ptr<Outbox> outbox) {
    return std::make_shared<ClientConnection>(std::move(executor), std::move(services), std::move(deviceId),
                                              std::move(outbox));
}

ClientConnection::ClientConnection(asio::any_io_executor executor, std::shared_ptr<const ConnectionServices> services,
                                   std::string deviceId, std::shared_ptr<Outbox> outbox)
    : strand_(asio::make_strand(std::move(executor))), services_(std::move(services)), deviceId_(std::move(deviceId)),
      id_(UUID::random()), outbox_(std::move(outbox)) {}

std::optional<std::string> ClientConnection::encode(const ServerFrame& frame) { return Outbox::encode(frame); }

asio::awaitable<void> ClientConnection::run(WebSocketInbound& inbound, WebSocketOutbound& outbound) {
    auto self = shared_from_this();
    // Its own task: the caller's cancellation reaches the session only as
    // cancel(), never as an exception in the middle of a write.
    auto task = ConnectionTask::spawn(strand_, [self, &inbound, &outbound]() { return self->serve(inbound, outbound); });
    auto finishing = task->finished([self] { self->cancel(); });
    co_await std::move(finishing);
}

void ClientConnection::cancel() {
    cancelled_ = true;
    asio::dispatch(strand_, [self = shared_from_this()] { self->readSignal_.emit(asio::cancellation_type::all); });
}

asio::awaitable<void> ClientConnection::serve(WebSocketInbound& inbound, WebSocketOutbound& outbound) {
    auto watchdog = spawnHelloWatchdog(outbound);
    auto reading = readHello(inbound, outbound);
    auto hello = co_await std::move(reading);
    bool paired = false;
    if (hello) {
        auto checking = devicePaired();
        paired = co_await std::move(checking);
    }
    watchdog->cancel();
    auto watchdogEnded = watchdog->finished();
    co_await std::move(watchdogEnded);
    if (!hello || !paired) co_return;

    auto writer = spawnWriter(outbound);
    // A terminal device's window: the sessions this socket follows with
    // screens are the ones its interactive channels may type into.
    if (hello->terminalWindow && services_->terminalOwners &&
        services_->config->terminalDevices.contains(deviceId_))
        services_->terminalOwners->open(deviceId_, id_, *hello->terminalWindow);

    auto routing = pushRoute();
    auto route = co_await std::move(routing);
    if (route) outbox_->yield(serverframe::pushRoute{*route});

    auto connecting = services_->registry->connect(hello->lastSeq);
    auto subscription = co_await std::move(connecting);
    for (const auto& frame : subscription.initial) outbox_->yield(frame);

    const auto& config = *services_->config;
    sizeEnabled_ = hello->wantsSizeControl.value_or(false) && config.rezoze &&
                   config.rezoze->sizeDevices.contains(deviceId_);

    // Agent marks come with their source, which this build does not have.
    auto sideStreamsStarting = forwardAllSideStreams(*hello);
    auto stopSideStreams = co_await std::move(sideStreamsStarting);

    auto forwarder = spawnForwarder(subscription.stream);

    auto pumping = pump(inbound);
    co_await std::move(pumping);

    // Teardown, in order. Presence and side streams have nothing to release
    // in this build.
    if (services_->terminalOwners) services_->terminalOwners->close(id_);
    dropGrants();
    for (auto& [session, task] : subscriptions_) task->cancel();
    auto subscriptions = std::move(subscriptions_);
    subscriptions_.clear();
    forwarder->cancel();
    auto disconnecting = services_->registry->disconnect(subscription.id);
    co_await std::move(disconnecting);
    auto sideStreamsEnding = stopSideStreams();
    co_await std::move(sideStreamsEnding);
    outbox_->end(Outbox::Ending::finished);
    writer->cancel();

    // The tasks use the socket halves, which the caller may free once this
    // returns: wait until they have stopped.
    auto writerEnded = writer->finished();
    co_await std::move(writerEnded);
    auto forwarderEnded = forwarder->finished();
    co_await std::move(forwarderEnded);
    for (auto& [session, task] : subscriptions) {
        auto ended = task->finished();
        co_await std::move(ended);
    }
}

asio::awaitable<ClientConnection::InboundRead> ClientConnection::readMessage(WebSocketInbound& inbound) {
    InboundRead read;
    if (isCancelled()) {
        read.cancelled = true;
        co_return read;
    }
    auto reading = asio::co_spawn(strand_, inbound.next(),
                                  asio::bind_cancellation_slot(readSignal_.slot(), asio::use_awaitable));
    try {
        read.message = co_await std::move(reading);
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted || isCancelled()) {
            read.cancelled = true;
        } else {
            read.failure = inboundError(typeName(typeid(error)), error.code().category().name(), error.code().value());
        }
        co_return read;
    } catch (const std::exception& error) {
        if (isCancelled()) read.cancelled = true;
        else read.failure = inboundError(typeName(typeid(error)), "std", 0);
        co_return read;
    } catch (...) {
        read.cancelled = isCancelled();
        if (!read.cancelled) read.failure = inboundError("unknown", "unknown", 0);
        co_return read;
    }
    if (isCancelled()) {
        read.message.reset();
        read.cancelled = true;
    } else if (read.message && read.message->data.size() > maxMessageBytes) {
        auto code = std::make_error_code(std::errc::message_size);
        read.message.reset();
        read.failure = inboundError("error_code", code.category().name(), code.value());
    }
    co_return read;
}

std::shared_ptr<ConnectionTask> ClientConnection::spawnHelloWatchdog(WebSocketOutbound& outbound) {
    auto clock = services_->clock;
    return ConnectionTask::spawn(strand_, [clock, &outbound]() -> asio::awaitable<void> {
        try {
            auto sleeping = clock->sleepUntil(clock->now() + helloTimeout);
            co_await std::move(sleeping);
        } catch (...) {
            co_return;
        }
        auto state = co_await asio::this_coro::cancellation_state;
        if (taskCancelled(state)) co_return;
        auto closing = outbound.close(policyViolation, "hello timeout");
        co_await std::move(closing);
    });
}

asio::awaitable<std::optional<Hello>> ClientConnection::readHello(WebSocketInbound& inbound,
                                                                  WebSocketOutbound& outbound) {
    auto reading = readMessage(inbound);
    auto read = co_await std::move(reading);
    if (read.cancelled || read.failure) co_return std::nullopt;

    std::optional<Hello> hello;
    if (read.message && read.message->kind == WebSocketMessage::Kind::text) {
        auto frame = WireCoding::decoder().decode<ClientFrame>(read.message->data);
        if (frame)
            if (const auto* h = std::get_if<clientframe::hello>(&*frame)) hello = h->_0;
    }
    std::optional<WireError> refusal;
    if (!hello)
        refusal = WireError(WireErrorCode::unauthorized, "The first frame must be hello");
    else if (hello->protocolVersion != ProtocolVersion::current)
        refusal = WireError(WireErrorCode::unsupportedVersion,
                            fmt::format("This host speaks protocol v{}", ProtocolVersion::current));
    else if (hello->deviceId != deviceId_)
        refusal = WireError(WireErrorCode::unauthorized, "Device id does not match the token");
    if (refusal) {
        auto rejecting = reject(outbound, std::move(*refusal));
        co_await std::move(rejecting);
        co_return std::nullopt;
    }
    searchV1_ = hello->agentSearchVersion == 1;
    co_return hello;
}

// The only frame written past the outbox: the writer is not running yet.
asio::awaitable<void> ClientConnection::reject(WebSocketOutbound& outbound, WireError error) {
    if (auto text = encode(serverframe::error{std::move(error)})) {
        auto sending = outbound.send(WebSocketMessage{WebSocketMessage::Kind::text, std::move(*text)});
        co_await std::move(sending);
    }
    auto closing = outbound.close(policyViolation, "");
    co_await std::move(closing);
}

namespace {

asio::awaitable<void> sendText(WebSocketOutbound& outbound, std::string text) {
    auto sending = outbound.send(WebSocketMessage{WebSocketMessage::Kind::text, std::move(text)});
    bool sent = co_await std::move(sending);
    if (!sent) throw boost::system::system_error(asio::error::broken_pipe);
}

}  // namespace

std::shared_ptr<ConnectionTask> ClientConnection::spawnWriter(WebSocketOutbound& outbound) {
    auto self = shared_from_this();
    return ConnectionTask::spawn(strand_, [self, &outbound]() -> asio::awaitable<void> {
        SendOperation send = std::bind_front(&sendText, std::ref(outbound));
        for (;;) {
            auto taking = self->outbox_->next();
            auto text = co_await std::move(taking);
            if (!text) co_return;
            // A device revoked on another connection gets nothing more; the
            // server's device watch closes the socket.
            auto checking = self->devicePaired();
            bool paired = co_await std::move(checking);
            if (!paired) co_return;
            auto sending = sendWithin(sendDeadline, self->services_->clock, std::move(*text), send);
            auto outcome = co_await std::move(sending);
            if (outcome == SendOutcome::sent) continue;
            // A failed send leaves a socket that takes nothing more: ending
            // the outbox ends the run, instead of letting replies pile up
            // unsent until the budget runs out.
            self->outbox_->end(outcome == SendOutcome::stalled ? Outbox::Ending::stalled : Outbox::Ending::finished);
            co_return;
        }
    });
}

std::shared_ptr<ConnectionTask> ClientConnection::spawnForwarder(std::shared_ptr<SessionFrameStream> stream) {
    auto outbox = outbox_;
    return ConnectionTask::spawn(strand_, [outbox, stream]() -> asio::awaitable<void> {
        for (;;) {
            auto reading = stream->next();
            auto frame = co_await std::move(reading);
            if (!frame) co_return;
            auto state = co_await asio::this_coro::cancellation_state;
            if (taskCancelled(state)) co_return;
            outbox->yield(*frame);
        }
    });
}

asio::awaitable<void> ClientConnection::pump(WebSocketInbound& inbound) {
    for (;;) {
        auto reading = readMessage(inbound);
        auto read = co_await std::move(reading);
        if (read.cancelled) break;
        if (read.failure) {
            services_->diagnose(*read.failure);
            break;
        }
        if (!read.message || isCancelled()) break;
        auto checking = devicePaired();
        bool paired = co_await std::move(checking);
        if (!paired) break;
        if (read.message->kind == WebSocketMessage::Kind::text) {
            auto frame = WireCoding::decoder().decode<ClientFrame>(read.message->data);
            if (frame) {
                auto handling = handle(std::move(*frame));
                co_await std::move(handling);
                continue;
            }
        }
        answerUndecodable(*read.message);
    }
    cancelAgentSearch();
}

asio::awaitable<bool> ClientConnection::devicePaired() {
    auto asking = isPaired(services_->devices, deviceId_);
    bool paired = co_await std::move(asking);
    co_return paired;
}

asio::awaitable<bool> ClientConnection::isPaired(std::shared_ptr<DeviceStore> devices, std::string deviceId) {
    auto executor = co_await asio::this_coro::executor;
    auto paired = std::make_shared<bool>(false);
    auto work = [devices, paired, deviceId] { *paired = devices->contains(deviceId); };
    // Shielded: a cancellation handed into the store's queue would land there
    // after this wait, and the task awaiting it, had ended.
    auto asking = asio::co_spawn(executor, devices->onQueue(std::move(work)),
                                 asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    try {
        co_await std::move(asking);
    } catch (...) {
        co_return false;
    }
    co_return *paired;
}

}  // namespace nuvik::host
