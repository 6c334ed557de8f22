// Broadcast evidence of tmux rows. No tmux row takes a typed broadcast; the
// evidence also names the foreground agent for anyone who must prove it.
#include "Broadcast/TerminalBroadcastWriter.hpp"
#include "Tmux/TmuxSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<bool> TmuxSource::screenAllowsBroadcast(std::string sessionID) {
    const auto all = records();
    auto found = all.find(sessionID);
    if (found == all.end()) co_return false;
    auto capturing = plainScreen(found->second);
    auto screen = co_await std::move(capturing);
    co_return screen && TerminalBroadcastWriter::permitsInput(*screen);
}

asio::awaitable<std::optional<TerminalBroadcastRecipient>> TmuxSource::broadcastRecipient(std::string sessionID) {
    const auto all = records();
    auto found = all.find(sessionID);
    if (found == all.end()) co_return std::nullopt;
    const Record& record = found->second;
    // No program-status feed is part of this host, so no report is attached.
    const auto& match = record.match;
    if (!match.agent || !match.foregroundPid) co_return std::nullopt;
    if (*match.agent != AgentKind::claude && *match.agent != AgentKind::codex) co_return std::nullopt;
    if (!record.enrichment || !record.enrichment->agentSessionID ||
        !UUID::parse(*record.enrichment->agentSessionID))
        co_return std::nullopt;
    if (!configuration_.broadcastProcess) co_return std::nullopt;
    auto process = configuration_.broadcastProcess(*match.foregroundPid, record.pane.pid);
    if (!process || process->agent != *match.agent) co_return std::nullopt;
    co_return TerminalBroadcastRecipient{std::move(*process), *record.enrichment->agentSessionID, *match.agent,
                                         std::nullopt, std::nullopt};
}

}  // namespace nuvik::host
