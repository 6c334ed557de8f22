#include "Rezoze/RezozeSource+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

using Entries = std::vector<TranscriptEntry>;

asio::awaitable<SourceResult<Entries>> RezozeSource::transcriptOnQueue(std::string name, int limit,
                                                                       TranscriptReading reading) {
    auto found = identities_.find(name);
    if (!identity_ || found == identities_.end() || !found->second.enrichment ||
        !found->second.enrichment->transcriptPath)
        co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    const AgentEnrichment enrichment = *found->second.enrichment;
    const AgentAdapters& adapters = identity_->adapters();
    // Gemini transcripts have no reader in this host yet; OpenCode keeps none.
    AgentAdapters::ReadTranscript read;
    if (enrichment.agent == AgentKind::claude) read = adapters.claudeTranscript;
    if (enrichment.agent == AgentKind::codex) read = adapters.codexTranscript;
    if (!read) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
    auto reading_ = read(*enrichment.transcriptPath, limit, reading);
    auto entries = co_await std::move(reading_);
    co_return entries;
}

asio::awaitable<SourceResult<Entries>> RezozeSource::transcript(std::string sessionID, int limit) {
    auto reading = transcript(std::move(sessionID), limit, TranscriptReading{});
    auto result = co_await std::move(reading);
    co_return result;
}

asio::awaitable<SourceResult<Entries>> RezozeSource::transcript(std::string sessionID, int limit,
                                                                TranscriptReading reading) {
    auto self = shared_from_this();
    auto op = onQueue<SourceResult<Entries>>(
        [self, sessionID, limit, reading] { return self->transcriptOnQueue(sessionID, limit, reading); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<SourceResult<Entries>> RezozeSource::subagentTranscript(std::string sessionID, std::string subagentID,
                                                                        int limit) {
    using Result = SourceResult<Entries>;
    auto self = shared_from_this();
    auto op = onQueue<Result>([self, sessionID, subagentID, limit]() -> asio::awaitable<Result> {
        auto found = self->identities_.find(sessionID);
        if (!self->identity_ || found == self->identities_.end() || !found->second.enrichment ||
            !found->second.enrichment->transcriptPath)
            co_return std::unexpected(SourceFailure(SourceError::notSupported()));
        const AgentEnrichment enrichment = *found->second.enrichment;
        const AgentAdapters& adapters = self->identity_->adapters();
        std::optional<Entries> entries;
        if (enrichment.agent == AgentKind::codex) {
            if (!enrichment.agentSessionID)
                co_return std::unexpected(SourceFailure(SourceError::unknownSession(subagentID)));
            if (!adapters.codexSubagentTranscript) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
            auto reading = adapters.codexSubagentTranscript(*enrichment.agentSessionID, subagentID, limit);
            entries = co_await std::move(reading);
        } else if (enrichment.agent == AgentKind::claude) {
            if (!adapters.claudeSubagentTranscript) co_return std::unexpected(SourceFailure(SourceError::notSupported()));
            auto reading = adapters.claudeSubagentTranscript(*enrichment.transcriptPath, subagentID, limit);
            entries = co_await std::move(reading);
        } else {
            co_return std::unexpected(SourceFailure(SourceError::notSupported()));
        }
        if (!entries) co_return std::unexpected(SourceFailure(SourceError::unknownSession(subagentID)));
        co_return std::move(*entries);
    });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
