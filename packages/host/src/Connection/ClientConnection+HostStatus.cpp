// The side streams every connection gets whatever its hello asks for: local
// model answers and earnings (when the host has their sources) and the host
// status. Each first value goes out as it is; later ones replace a waiting
// value of their kind, so a slow client gets the newest.
#include "Connection/ClientConnection.hpp"
#include "HostStatus/HostStatusSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

HostStatus ClientConnection::reportedStatus(HostStatus status) {
    // This host has no local-model source, so it never claims to answer
    // readLocalModels, whatever the status service holds.
    status.localModelsVersion.reset();
    return status;
}

asio::awaitable<ClientConnection::StopOperation> ClientConnection::forwardSideStreams() {
    auto source = services_->hostStatus;
    if (!source) co_return StopOperation([]() -> asio::awaitable<void> { co_return; });
    auto subscribing = source->subscribe();
    auto subscription = co_await std::move(subscribing);
    auto outbox = outbox_;
    outbox->yield(serverframe::hostStatus{reportedStatus(subscription.current)}, false);
    auto stream = subscription.stream;
    auto task = ConnectionTask::spawn(strand_, [outbox, stream]() -> asio::awaitable<void> {
        for (;;) {
            auto reading = stream->next();
            auto status = co_await std::move(reading);
            if (!status) co_return;
            outbox->yield(serverframe::hostStatus{reportedStatus(std::move(*status))}, true);
        }
    });
    const UUID id = subscription.id;
    co_return StopOperation([task, source, id]() -> asio::awaitable<void> {
        task->cancel();
        auto unsubscribing = source->unsubscribe(id);
        co_await std::move(unsubscribing);
        auto ended = task->finished();
        co_await std::move(ended);
    });
}

}  // namespace nuvik::host
