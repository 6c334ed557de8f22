// The repository catalog side stream and logo reads of one connection.
#include "Connection/ClientConnection.hpp"
#include "Connection/ConnectionTask.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<ClientConnection::StopOperation> ClientConnection::forwardRepos() {
    auto source = services_->repos;
    if (!source) co_return StopOperation([]() -> asio::awaitable<void> { co_return; });
    auto subscribing = source->subscribe();
    RepoCatalogSubscription subscription = co_await std::move(subscribing);
    auto outbox = outbox_;
    // Catalogs never replace one another in the outbox: the source already
    // publishes only changes, and the stream keeps just the newest two.
    if (subscription.current) outbox->yield(serverframe::repos{std::move(*subscription.current)}, false);
    auto stream = subscription.stream;
    auto task = ConnectionTask::spawn(strand_, [outbox, stream]() -> asio::awaitable<void> {
        for (;;) {
            auto reading = stream->next();
            auto catalog = co_await std::move(reading);
            if (!catalog) co_return;
            outbox->yield(serverframe::repos{std::move(*catalog)}, false);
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

asio::awaitable<void> ClientConnection::readRepoLogo(std::string requestId, std::string repoId) {
    const std::string request = echoed(requestId);
    const std::string repo = text::prefixGraphemes(repoId, maxRepoIdCharacters);
    std::optional<RepoLogo> logo;
    if (auto source = services_->repos) {
        auto reading = source->logo(repo);
        logo = co_await std::move(reading);
    }
    if (!logo) {
        outbox_->yield(serverframe::writeResult{request, WireError(WireErrorCode::notSupported,
                                                                   "No logo for this repository")},
                       false);
        co_return;
    }
    outbox_->yield(serverframe::repoLogo{std::move(*logo)}, false);
    outbox_->yield(serverframe::writeResult{request, std::nullopt}, false);
}

}  // namespace nuvik::host
