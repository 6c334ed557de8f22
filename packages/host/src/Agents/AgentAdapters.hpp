#pragma once
// The agent adapters as terminal sources reach them. The Claude Code, Codex
// and Gemini adapters each fill their members; an empty member means that adapter
// is not part of this host, and its agents show without enrichment or
// transcript.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Agents/AgentEnrichment.hpp"
#include "Codex/CodexProcess.hpp"
#include "TerminalScan/GeminiProcess.hpp"
#include "Transcripts/TranscriptReading.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

struct AgentAdapters {
    using Enrichments = std::map<std::int32_t, AgentEnrichment>;
    using Entries = std::vector<TranscriptEntry>;
    using Enrich = std::function<boost::asio::awaitable<Enrichments>(std::vector<std::int32_t> pids)>;
    using EnrichCodex = std::function<boost::asio::awaitable<Enrichments>(std::vector<CodexProcess> processes)>;
    // At most `limit` newest entries of the transcript file; an unreadable file gives none.
    using ReadTranscript =
        std::function<boost::asio::awaitable<Entries>(std::string path, int limit, TranscriptReading reading)>;
    struct GeminiEnrichments {
        Enrichments enrichments;
        // False when the processes' open conversations could not all be read.
        bool openIDsComplete = true;
    };
    using EnrichGemini = std::function<boost::asio::awaitable<GeminiEnrichments>(std::vector<GeminiProcess> processes,
                                                                                 bool verifyOnly)>;
    // Nothing when the subagent is not found.
    using ReadSubagent = std::function<boost::asio::awaitable<std::optional<Entries>>(
        std::string parent, std::string subagentID, int limit)>;

    // Claude Code: pids of claude processes.
    Enrich claudeEnrich;
    ReadTranscript claudeTranscript;
    // parent: the parent's transcript path.
    ReadSubagent claudeSubagentTranscript;

    // Codex, bound in the standard discovery mode (the adapter lists the
    // processes' writable rollouts itself).
    EnrichCodex codexEnrich;
    ReadTranscript codexTranscript;
    // parent: the parent's thread id.
    ReadSubagent codexSubagentTranscript;

    // Gemini (`agy`): the adapter reads which conversations the processes
    // hold open itself; `verifyOnly` reports only bound identities.
    EnrichGemini geminiEnrich;
    ReadTranscript geminiTranscript;
};

}  // namespace nuvik::host
