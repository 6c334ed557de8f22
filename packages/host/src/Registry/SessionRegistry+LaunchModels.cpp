// The model an agent was launched with, shown on its row until the agent
// reports one of its own.
#include "Registry/SessionRegistry+Internal.hpp"
#include "Tmux/TmuxSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<void> SessionRegistry::rememberLaunchModel(StartSettings settings, StartAgent agent,
                                                           SessionSummary session) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, settings, agent, session]() -> asio::awaitable<void> {
        // tmux rows are read from the pane, which shows the real model soon.
        if (auto route = self->routes_.find(session.id);
            route != self->routes_.end() && std::dynamic_pointer_cast<TmuxSource>(route->second.source))
            co_return;
        if (!settings.model || session.agent != rawValue(agent) || session.model) co_return;
        // Nothing would tie the record to the row.
        if (!session.agentSessionID && !session.terminalInstance) co_return;
        SessionModel model;
        model.name = settings.model;
        model.effort = settings.effort;
        self->launchModels_.insert_or_assign(
            session.id, LaunchedSessionModel{session.agent, session.agentSessionID, session.terminalInstance, model});
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
    });
    co_await std::move(op);
}

void SessionRegistry::applyLaunchModels(SessionRows& rows) {
    for (auto entry = launchModels_.begin(); entry != launchModels_.end();) {
        auto row = rows.find(entry->first);
        auto& launched = entry->second;
        if (row == rows.end() || row->second.model || !launched.belongs(row->second)) {
            entry = launchModels_.erase(entry);
            continue;
        }
        if (!launched.conversation && row->second.agentSessionID) launched.conversation = row->second.agentSessionID;
        row->second.model = launched.model;
        ++entry;
    }
}

}  // namespace nuvik::host
