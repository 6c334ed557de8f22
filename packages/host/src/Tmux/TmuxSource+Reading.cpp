#include "Process/CappedBuffer.hpp"
#include "Terminal/TerminalText.hpp"
#include "Tmux/TmuxSource.hpp"


namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<SourceResult<TmuxSource::Record>> TmuxSource::record(std::string sessionID) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = records_.find(sessionID); found != records_.end()) co_return found->second;
    }
    if (!sessionID.starts_with(std::string(sourceID) + ":"))
        co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
    // The pane may have appeared after the last pass.
    auto passing = runPass(nullptr);
    co_await std::move(passing);
    std::lock_guard lock(mutex_);
    if (auto found = records_.find(sessionID); found != records_.end()) co_return found->second;
    co_return std::unexpected(SourceFailure(SourceError::unknownSession(sessionID)));
}

asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> TmuxSource::screen(std::string sessionID) {
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // "-e" keeps colours and attributes; the visible screen only.
    auto capturing = tmux(found->socket, {"capture-pane", "-p", "-e", "-t", found->pane.paneId}, std::nullopt, true);
    auto captured = co_await std::move(capturing);
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    ScreenSnapshot snapshot;
    snapshot.sessionId = sessionID;
    snapshot.columns = found->pane.columns;
    snapshot.rows = found->pane.rows;
    snapshot.vt = TerminalText::screen(captured->stdout_, static_cast<std::int64_t>(maxScreenBytes));
    snapshot.capturedAt = now();
    co_return std::optional<ScreenSnapshot>(std::move(snapshot));
}

asio::awaitable<SourceResult<std::optional<std::string>>> TmuxSource::inputScreen(std::string sessionID) {
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto capturing = plainScreen(std::move(*found));
    auto screen = co_await std::move(capturing);
    co_return screen;
}

asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> TmuxSource::transcript(std::string sessionID, int limit) {
    auto reading = transcript(std::move(sessionID), limit, TranscriptReading{});
    auto entries = co_await std::move(reading);
    co_return entries;
}

asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> TmuxSource::transcript(std::string sessionID, int limit,
                                                                                  TranscriptReading reading) {
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto& enrichment = found->enrichment;
    if (!enrichment || !enrichment->transcriptPath)
        co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    const AgentAdapters& adapters = scanner_.adapters;
    AgentAdapters::ReadTranscript read;
    switch (enrichment->agent) {
    case AgentKind::claude:
        read = adapters.claudeTranscript;
        break;
    case AgentKind::codex:
        read = adapters.codexTranscript;
        break;
    case AgentKind::gemini:
        read = adapters.geminiTranscript;
        break;
    // OpenCode keeps no transcript file.
    case AgentKind::opencode:
        break;
    }
    if (!read) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    auto reading_ = read(*enrichment->transcriptPath, limit, std::move(reading));
    auto entries = co_await std::move(reading_);
    co_return entries;
}

asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> TmuxSource::subagentTranscript(std::string sessionID,
                                                                                          std::string subagentID,
                                                                                          int limit) {
    auto finding = record(sessionID);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto& enrichment = found->enrichment;
    if (!enrichment || !enrichment->transcriptPath ||
        (enrichment->agent != AgentKind::claude && enrichment->agent != AgentKind::codex))
        co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    const AgentAdapters& adapters = scanner_.adapters;
    std::optional<AgentAdapters::Entries> entries;
    if (enrichment->agent == AgentKind::claude) {
        if (!adapters.claudeSubagentTranscript) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
        auto reading = adapters.claudeSubagentTranscript(*enrichment->transcriptPath, subagentID, limit);
        entries = co_await std::move(reading);
    } else {
        if (!enrichment->agentSessionID)
            co_return std::unexpected(SourceFailure(SourceError::unknownSession(subagentID)));
        if (!adapters.codexSubagentTranscript) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
        auto reading = adapters.codexSubagentTranscript(*enrichment->agentSessionID, subagentID, limit);
        entries = co_await std::move(reading);
    }
    if (!entries) co_return std::unexpected(SourceFailure(SourceError::unknownSession(subagentID)));
    co_return std::move(*entries);
}

}  // namespace nuvik::host
