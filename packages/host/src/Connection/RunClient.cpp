#include "Connection/RunClient.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Config/HostConfig.hpp"
#include "Connection/ClientConnection.hpp"
#include "Connection/ConnectionTask.hpp"
#include "Connection/LiveClients.hpp"
#include "Connection/Outbox.hpp"
#include "Devices/DeviceStore.hpp"
#include "Serve/OpenSockets.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds deviceWatchInterval{1};
constexpr std::uint16_t policyViolation = 1008;

// Closes the socket for the open-sockets registry. Once retired it closes
// nothing more, and retiring waits for a close in progress, so no close
// reaches a socket its owner has freed.
class SocketCloser : public std::enable_shared_from_this<SocketCloser> {
public:
    SocketCloser(ConnectionStrand strand, WebSocketOutbound& outbound) : strand_(std::move(strand)), outbound_(outbound) {}

    asio::awaitable<void> close(int code, std::string reason) {
        auto self = shared_from_this();
        auto closing = asio::co_spawn(
            strand_,
            [self, code, reason = std::move(reason)]() -> asio::awaitable<void> {
                if (self->retired_) co_return;
                ++self->running_;
                try {
                    auto sending = self->outbound_.close(static_cast<std::uint16_t>(code), reason);
                    co_await std::move(sending);
                } catch (...) {
                    // A socket that cannot be closed is already gone.
                }
                if (--self->running_ == 0 && self->idle_) self->idle_->complete();
            },
            asio::use_awaitable);
        co_await std::move(closing);
    }

    asio::awaitable<void> retire() {
        auto self = shared_from_this();
        auto retiring = asio::co_spawn(
            strand_,
            [self]() -> asio::awaitable<std::shared_ptr<TaskEvent>> {
                self->retired_ = true;
                if (self->running_ == 0) co_return nullptr;
                self->idle_ = std::make_shared<TaskEvent>();
                co_return self->idle_;
            },
            asio::use_awaitable);
        auto idle = co_await std::move(retiring);
        if (!idle) co_return;
        auto waiting = idle->wait();
        co_await std::move(waiting);
    }

private:
    ConnectionStrand strand_;
    WebSocketOutbound& outbound_;
    // Guarded by the strand.
    bool retired_ = false;
    int running_ = 0;
    std::shared_ptr<TaskEvent> idle_;
};

asio::awaitable<void> watchOutbox(std::shared_ptr<const ConnectionServices> services, std::shared_ptr<Outbox> outbox) {
    auto ending = outbox->ended();
    auto ended = co_await std::move(ending);
    if (ended != Outbox::Ending::finished) services->diagnose(fmt::format("ws closed: outbox {}", Outbox::name(ended)));
}

asio::awaitable<void> watchDevice(std::shared_ptr<const ConnectionServices> services, std::string deviceId,
                                  WebSocketOutbound& outbound) {
    auto clock = services->clock;
    for (;;) {
        bool paired = false;
        try {
            auto asking = ClientConnection::isPaired(services->devices, deviceId);
            paired = co_await std::move(asking);
        } catch (...) {
            co_return;  // cancelled while asking
        }
        if (!paired) {
            try {
                auto closing = outbound.close(policyViolation, "device unpaired");
                co_await std::move(closing);
            } catch (...) {
            }
            co_return;
        }
        try {
            auto sleeping = clock->sleepUntil(clock->now() + deviceWatchInterval);
            co_await std::move(sleeping);
        } catch (...) {
            co_return;
        }
    }
}

struct ClientRun : std::enable_shared_from_this<ClientRun> {
    ClientRun(asio::any_io_executor executor, std::shared_ptr<const ConnectionServices> services, std::string deviceId)
        : executor(executor), strand(asio::make_strand(executor)), services(std::move(services)),
          deviceId(std::move(deviceId)) {}

    asio::awaitable<void> serve(WebSocketInbound& inbound, WebSocketOutbound& outbound) {
        auto self = shared_from_this();
        services->liveClients->add();
        auto closer = std::make_shared<SocketCloser>(strand, outbound);
        auto opening = services->sockets->opened(
            [closer](int code, std::string reason) { return closer->close(code, std::move(reason)); });
        auto socketID = co_await std::move(opening);
        auto outbox = Outbox::make(services->config->outboxBudget);
        auto connection = ClientConnection::make(executor, services, deviceId, outbox);

        auto ended = [self] { self->firstEnded->complete(); };
        auto running = ConnectionTask::spawn(
            strand, [connection, &inbound, &outbound]() { return connection->run(inbound, outbound); }, ended);
        auto watching = ConnectionTask::spawn(
            strand, [services = services, outbox]() { return watchOutbox(services, outbox); }, ended);
        auto guarding = ConnectionTask::spawn(
            strand,
            [services = services, deviceId = deviceId, &outbound]() { return watchDevice(services, deviceId, outbound); },
            ended);

        auto first = firstEnded->wait();
        co_await std::move(first);
        outbox->end(Outbox::Ending::finished);
        connection->cancel();
        guarding->cancel();
        auto runEnded = running->finished();
        co_await std::move(runEnded);
        auto watchEnded = watching->finished();
        co_await std::move(watchEnded);
        auto guardEnded = guarding->finished();
        co_await std::move(guardEnded);

        auto forgetting = services->sockets->closed(socketID);
        co_await std::move(forgetting);
        auto retiring = closer->retire();
        co_await std::move(retiring);
        services->liveClients->remove();
    }

    asio::any_io_executor executor;
    ConnectionStrand strand;
    std::shared_ptr<const ConnectionServices> services;
    std::string deviceId;
    std::shared_ptr<TaskEvent> firstEnded = std::make_shared<TaskEvent>();
};

}  // namespace

asio::awaitable<void> runClient(std::shared_ptr<const ConnectionServices> services, std::string deviceId,
                                WebSocketInbound& inbound, WebSocketOutbound& outbound) {
    auto executor = co_await asio::this_coro::executor;
    auto run = std::make_shared<ClientRun>(executor, std::move(services), std::move(deviceId));
    auto task =
        ConnectionTask::spawn(run->strand, [run, &inbound, &outbound]() { return run->serve(inbound, outbound); });
    // A cancelled caller ends the run like any of its parts ending would.
    auto finishing = task->finished([run] { run->firstEnded->complete(); });
    co_await std::move(finishing);
}

}  // namespace nuvik::host
