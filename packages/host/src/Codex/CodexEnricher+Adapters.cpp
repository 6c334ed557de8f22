#include "Codex/CodexEnricher+Internal.hpp"

namespace nuvik::host {

namespace {

// Coroutines of their own with parameters by value: the adapters' closures
// may be gone before the returned operation runs.
boost::asio::awaitable<CodexEnricher::Enrichments> enrichStandard(std::shared_ptr<CodexEnricher> enricher,
                                                                  std::vector<CodexProcess> processes) {
    std::vector<std::int32_t> pids;
    for (const auto& process : processes) pids.push_back(process.pid);
    // Without a reading of the open files, a process may still be bound by
    // its resumed thread or its start time.
    auto writable = CodexTerminalProcess::writableRollouts(pids).value_or(CodexEnricher::WritablePaths{});
    auto op = enricher->enrich(std::move(processes), std::move(writable), CodexDiscoveryModes::standard{});
    co_return co_await std::move(op);
}

boost::asio::awaitable<CodexEnricher::Entries> readTranscript(std::shared_ptr<CodexEnricher> enricher,
                                                              std::string path, int limit,
                                                              TranscriptReading reading) {
    auto op = enricher->transcript(std::move(path), limit, std::move(reading));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<CodexEnricher::Entries>> readSubagent(std::shared_ptr<CodexEnricher> enricher,
                                                                           std::string parent, std::string subagentID,
                                                                           int limit) {
    auto op = enricher->subagentTranscript(std::move(parent), std::move(subagentID), limit);
    co_return co_await std::move(op);
}

}  // namespace

AgentAdapters codexAdapters(std::shared_ptr<CodexEnricher> enricher) {
    AgentAdapters adapters;
    adapters.codexEnrich = [enricher](std::vector<CodexProcess> processes) {
        return enrichStandard(enricher, std::move(processes));
    };
    adapters.codexTranscript = [enricher](std::string path, int limit, TranscriptReading reading) {
        return readTranscript(enricher, std::move(path), limit, std::move(reading));
    };
    adapters.codexSubagentTranscript = [enricher](std::string parent, std::string subagentID, int limit) {
        return readSubagent(enricher, std::move(parent), std::move(subagentID), limit);
    };
    return adapters;
}

}  // namespace nuvik::host
