// Starting and stopping every side stream of a connection, in the fixed
// order clients rely on: the first values queue as local models, earnings
// and host status, then the size epoch, today statistics and usage limits,
// then the catalog, resources and groups.
#include <vector>

#include "Connection/ClientConnection.hpp"
#include "Groups/InboxGroupStore.hpp"
#include "Today/TodayStatsSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

ClientConnection::StopOperation nothingToStop() {
    return []() -> asio::awaitable<void> { co_return; };
}

}  // namespace

asio::awaitable<ClientConnection::StopOperation> ClientConnection::forwardAllSideStreams(const Hello& hello) {
    auto starting = forwardSideStreams();
    StopOperation stopStatus = co_await std::move(starting);

    if (sizeEnabled_) outbox_->yield(serverframe::sizeEpoch{id_}, true);

    auto todayStarting = forwardTodayAndLimits();
    StopOperation stopToday = co_await std::move(todayStarting);

    auto reposStarting = forwardRepos();
    StopOperation stopRepos = co_await std::move(reposStarting);

    StopOperation stopResources = nothingToStop();
    if (hello.wantsResources.value_or(false)) {
        auto resourcesStarting = forwardResources();
        stopResources = co_await std::move(resourcesStarting);
    }

    groupsEnabled_ = hello.groupsVersion && *hello.groupsVersion == InboxGroups::wireVersion;
    auto groups = services_->groups;
    if (groupsEnabled_ && groups) {
        auto connecting = groups->connect(id_, outbox_);
        co_await std::move(connecting);
    }

    const UUID id = id_;
    co_return StopOperation([groups, id, stopResources, stopRepos, stopToday, stopStatus]() -> asio::awaitable<void> {
        if (groups) {
            auto leaving = groups->disconnect(id);
            co_await std::move(leaving);
        }
        for (const auto* stop : {&stopResources, &stopRepos, &stopToday, &stopStatus}) {
            auto stopping = (*stop)();
            co_await std::move(stopping);
        }
    });
}

asio::awaitable<ClientConnection::StopOperation> ClientConnection::forwardTodayAndLimits() {
    // Usage limits have no source on this host: nothing is sent for them.
    auto today = services_->today;
    if (!today) co_return nothingToStop();
    auto subscribing = today->subscribe();
    TodayStatsSubscription subscription = co_await std::move(subscribing);
    auto outbox = outbox_;
    outbox->yield(serverframe::todayStats{subscription.current}, true);
    auto stream = subscription.stream;
    auto task = ConnectionTask::spawn(strand_, [outbox, stream]() -> asio::awaitable<void> {
        for (;;) {
            auto reading = stream->next();
            auto stats = co_await std::move(reading);
            if (!stats) co_return;
            outbox->yield(serverframe::todayStats{std::move(*stats)}, true);
        }
    });
    const UUID id = subscription.id;
    co_return StopOperation([task, today, id]() -> asio::awaitable<void> {
        task->cancel();
        auto unsubscribing = today->unsubscribe(id);
        co_await std::move(unsubscribing);
        auto ended = task->finished();
        co_await std::move(ended);
    });
}

}  // namespace nuvik::host
