// Agent-session search on one connection: admission, at most one search task
// at a time, the search run away from the frame loop, and one answer per
// admitted request.
#include <atomic>

#include <boost/asio/this_coro.hpp>

#include "Connection/ClientConnection.hpp"
#include "Devices/DeviceStore.hpp"
#include "Repos/RepoCatalogSource.hpp"
#include "Search/AgentSearchIndex.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

struct ClientConnection::SearchTask {
    std::shared_ptr<ConnectionTask> task;
    // Read by the index between units of work, where the task's own
    // cancellation cannot reach.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

    void cancel() {
        cancelled->store(true);
        if (task) task->cancel();
    }
};

namespace {

constexpr std::size_t maxSearchRequestBytes = 128;

// What the search task takes along instead of the connection.
struct SearchContext {
    std::shared_ptr<AgentSearchIndex> index;
    std::shared_ptr<DeviceStore> devices;
    std::string deviceId;
    std::shared_ptr<Outbox> outbox;
    // The repository catalog's entries when the search began.
    std::vector<RepoEntry> repos;
};

WireError searchWireError(const AgentSearchError& error) {
    // Only a refused query speaks for itself; the rest is the source failing.
    if (error.kind == AgentSearchError::Kind::notSupported)
        return ClientConnection::wireError(SourceFailure(SourceError::notSupported()));
    return ClientConnection::wireError(SourceFailure(SourceError::commandFailed(error.message())));
}

void answerError(Outbox& outbox, const std::string& requestId, WireError error) {
    outbox.yield(serverframe::writeResult{ClientConnection::echoed(requestId), std::move(error)});
}

}  // namespace

ServerFrame ClientConnection::fittedSearchFrame(const std::string& requestId, AgentSearchPage page) {
    while (!page.results.empty()) {
        const ServerFrame frame = serverframe::agentSearch{requestId, page};
        auto text = Outbox::encode(frame);
        if (text && text->size() <= maxMessageBytes) return frame;
        page.results.pop_back();
    }
    return serverframe::agentSearch{requestId, std::move(page)};
}

void ClientConnection::cancelAgentSearch() {
    if (searchTask_) searchTask_->cancel();
}

asio::awaitable<void> ClientConnection::handleAgentSearch(const ClientFrame& frame) {
    const auto* search = std::get_if<clientframe::searchAgentSessions>(&frame);
    const auto* deletion = std::get_if<clientframe::deleteAgentSearchIndex>(&frame);
    if (!search && !deletion) co_return;
    const std::string requestId = search ? search->requestId : deletion->requestId;

    if (!services_->agentSearch) {
        answerNotHandledYet(frame);
        co_return;
    }
    if (requestId.size() > maxSearchRequestBytes) {
        answerError(*outbox_, requestId, WireError(WireErrorCode::tooLarge, "The search request ID is too long."));
        co_return;
    }
    if (!searchV1_) {
        answerError(*outbox_, requestId,
                    WireError(WireErrorCode::unsupportedVersion, "Agent session search requires search version 1."));
        co_return;
    }
    if (!searchLimiter_.allow("search", services_->clock->now())) {
        answerError(*outbox_, requestId, WireError(WireErrorCode::rateLimited, "Please wait before searching again."));
        co_return;
    }
    auto checking = requirePairedDevice();
    auto paired = co_await std::move(checking);
    if (!paired) {
        answerError(*outbox_, requestId, paired.error());
        co_return;
    }

    cancelAgentSearch();
    SearchContext context{services_->agentSearch, services_->devices, deviceId_, outbox_, {}};
    if (services_->repos)
        if (auto reading = services_->repos->latestSnapshot()) context.repos = std::move(reading->catalog.repos);

    if (deletion) {
        auto deleting = context.index->deleteIndex();
        auto deleted = co_await std::move(deleting);
        if (!deleted) {
            answerError(*outbox_, requestId, searchWireError(deleted.error()));
            co_return;
        }
        auto rechecking = requirePairedDevice();
        auto still = co_await std::move(rechecking);
        if (!still) {
            answerError(*outbox_, requestId, still.error());
            co_return;
        }
        outbox_->yield(fittedSearchFrame(requestId, std::move(*deleted)));
        co_return;
    }

    auto task = std::make_shared<SearchTask>();
    auto cancelled = task->cancelled;
    auto query = search->query;
    auto scope = search->scope;
    task->task = ConnectionTask::spawn(strand_, [context, requestId, query, scope,
                                                 cancelled]() -> asio::awaitable<void> {
        // Cancellation is checked by hand below, so a replaced search still
        // answers its own request.
        co_await asio::this_coro::throw_if_cancelled(false);
        AgentSearchIndex::Cancelled isCancelled = [cancelled] { return cancelled->load(); };
        std::vector<RepoEntry> repos = context.repos;
        AgentSearchIndex::Result<AgentSearchPage> result =
            std::unexpected(AgentSearchError{AgentSearchError::Kind::cancelled, {}});
        try {
            auto searching = context.index->search(query, scope, std::move(repos), isCancelled);
            result = co_await std::move(searching);
        } catch (...) {
            // Interrupted from outside: answered as a replaced search below.
        }
        if (!result) {
            answerError(*context.outbox, requestId, searchWireError(result.error()));
            co_return;
        }
        if (cancelled->load()) {
            answerError(*context.outbox, requestId, wireError(SourceFailure(SourceError::commandFailed("replaced"))));
            co_return;
        }
        auto asking = isPaired(context.devices, context.deviceId);
        bool stillPaired = co_await std::move(asking);
        if (!stillPaired) {
            answerError(*context.outbox, requestId, wireError(SourceFailure(SourceError::notSupported())));
            co_return;
        }
        const bool indexing = result->stillIndexing.value_or(false);
        context.outbox->yield(fittedSearchFrame(requestId, std::move(*result)));
        if (!indexing) co_return;
        // The client sees the grown index on its next search; errors here
        // only end the building until then.
        try {
            auto refreshing = context.index->finishRefresh(isCancelled);
            (void)co_await std::move(refreshing);
        } catch (...) {
        }
    });
    searchTask_ = std::move(task);
}

}  // namespace nuvik::host
