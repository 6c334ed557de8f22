#include "LocalCommand/CLIEventTranslator.hpp"

#include <algorithm>
#include <optional>

#include "LocalCommand/LocalCommandText.hpp"

namespace nuvik::host::LocalCommand {
namespace asio = boost::asio;

asio::awaitable<std::vector<CLIEvent>> CLIEventTranslator::events(ServerFrame frame, bool emitSnapshot) {
    const Date now = now_();
    std::vector<CLIEvent> out;
    if (auto* removed = std::get_if<serverframe::sessionRemoved>(&frame)) {
        CLIEvent event;
        event.seq = removed->seq;
        event.type = CLIEventKind::sessionRemoved;
        event.timestamp = now;
        event.sessionId = removed->id;
        if (auto known = states_.find(removed->id); known != states_.end()) {
            event.previousState = std::move(known->second);
            states_.erase(known);
        }
        out.push_back(std::move(event));
    } else if (auto* updated = std::get_if<serverframe::sessionUpdated>(&frame)) {
        const std::string text = state(updated->session.state);
        std::optional<std::string> previous;
        auto [it, inserted] = states_.try_emplace(updated->session.id, text);
        if (!inserted) previous = std::exchange(it->second, text);
        CLIEvent event;
        event.seq = updated->seq;
        event.type = !previous ? CLIEventKind::sessionAdded
                     : *previous == text ? CLIEventKind::sessionUpdated
                                         : CLIEventKind::stateChanged;
        event.timestamp = now;
        event.sessionId = updated->session.id;
        event.previousState = std::move(previous);
        event.state = text;
        auto making = sessionRow(std::move(updated->session), attach_);
        event.session = co_await std::move(making);
        out.push_back(std::move(event));
    } else if (auto* snapshot = std::get_if<serverframe::snapshot>(&frame)) {
        auto& sessions = snapshot->sessions;
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const SessionSummary& a, const SessionSummary& b) { return a.id < b.id; });
        for (auto& session : sessions) {
            const std::string text = state(session.state);
            states_[session.id] = text;
            if (!emitSnapshot) continue;
            CLIEvent event;
            event.seq = snapshot->seq;
            event.type = CLIEventKind::sessionAdded;
            event.timestamp = now;
            event.sessionId = session.id;
            event.state = text;
            auto making = sessionRow(std::move(session), attach_);
            event.session = co_await std::move(making);
            out.push_back(std::move(event));
        }
    }
    co_return out;
}

}  // namespace nuvik::host::LocalCommand
