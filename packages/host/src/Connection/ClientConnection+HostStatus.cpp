// The host status side stream of one connection.
#include "Connection/ClientConnection.hpp"
#include "HostStatus/HostStatusSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<std::optional<ClientConnection::HostStatusFollower>> ClientConnection::followHostStatus() {
    auto source = services_->hostStatus;
    if (!source) co_return std::nullopt;
    auto subscribing = source->subscribe();
    auto subscription = co_await std::move(subscribing);
    auto outbox = outbox_;
    outbox->yield(serverframe::hostStatus{subscription.current});
    auto stream = subscription.stream;
    auto task = ConnectionTask::spawn(strand_, [outbox, stream]() -> asio::awaitable<void> {
        for (;;) {
            auto reading = stream->next();
            auto status = co_await std::move(reading);
            if (!status) co_return;
            outbox->yield(serverframe::hostStatus{std::move(*status)});
        }
    });
    co_return HostStatusFollower{subscription.id, std::move(task)};
}

asio::awaitable<void> ClientConnection::stopHostStatus(std::optional<HostStatusFollower> follower) {
    if (!follower) co_return;
    follower->task->cancel();
    auto unsubscribing = services_->hostStatus->unsubscribe(follower->id);
    co_await std::move(unsubscribing);
    auto ended = follower->task->finished();
    co_await std::move(ended);
}

}  // namespace nuvik::host
