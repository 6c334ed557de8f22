// The session-resources side stream of a connection whose client asked for it.
#include "Connection/ClientConnection.hpp"
#include "Resources/SessionResourceSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

SessionResources ClientConnection::fittedResources(SessionResources resources, std::size_t limit) {
    auto text = encode(serverframe::sessionResources{resources});
    if (!text || text->size() <= limit) return resources;
    for (auto& [session, usage] : resources.sessions) usage.listeningPorts.reset();
    auto without = encode(serverframe::sessionResources{resources});
    if (!without || without->size() <= limit) return resources;
    // A frame the client would refuse is never sent: sessions go, the
    // largest ids first, until what is left fits.
    while (!resources.sessions.empty()) {
        auto longest = resources.sessions.begin();
        for (auto it = resources.sessions.begin(); it != resources.sessions.end(); ++it)
            if (it->first.size() > longest->first.size()) longest = it;
        resources.sessions.erase(longest);
        auto fitted = encode(serverframe::sessionResources{resources});
        if (fitted && fitted->size() <= limit) break;
    }
    return resources;
}

asio::awaitable<std::function<asio::awaitable<void>()>> ClientConnection::forwardResources() {
    auto source = services_->resources;
    if (!source) co_return [] () -> asio::awaitable<void> { co_return; };
    auto subscribing = source->subscribe();
    auto subscription = co_await std::move(subscribing);
    auto outbox = outbox_;
    if (subscription.current)
        outbox->yield(serverframe::sessionResources{fittedResources(std::move(*subscription.current), maxMessageBytes)});
    auto stream = subscription.stream;
    auto task = ConnectionTask::spawn(strand_, [outbox, stream]() -> asio::awaitable<void> {
        for (;;) {
            auto reading = stream->next();
            auto resources = co_await std::move(reading);
            if (!resources) co_return;
            outbox->yield(serverframe::sessionResources{fittedResources(std::move(*resources), maxMessageBytes)});
        }
    });
    const UUID id = subscription.id;
    co_return [source, task, id]() -> asio::awaitable<void> {
        task->cancel();
        auto unsubscribing = source->unsubscribe(id);
        co_await std::move(unsubscribing);
        auto ended = task->finished();
        co_await std::move(ended);
    };
}

}  // namespace nuvik::host
