#pragma once
// Which conversation each Gemini (`agy`) process runs: first from the
// conversations it holds open and its command line's resume id, taking only
// ids exactly one process names; then, for a process alone in its working
// directory, the one conversation of that workspace that changed since
// shortly before it started, or the directory's last conversation. Never a
// guess: anything ambiguous stays unbound.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Agents/GeminiParsers.hpp"
#include "Gemini/GeminiTerminalProcess.hpp"
#include "TerminalScan/GeminiProcess.hpp"

namespace nuvik::host::GeminiBinding {

using Matches = std::map<std::int32_t, std::string>;
using Claimed = std::set<std::string>;
// A conversation's transcript modification time, when it has a transcript.
using TranscriptModified = std::function<std::optional<Date>(const std::string& conversationID)>;

struct Context {
    std::map<std::string, GeminiParsers::ConversationMeta> metadata;
    // Workspace path to the conversation last used there.
    std::map<std::string, std::string> lastConversations;
};

struct Direct {
    Matches matches;
    // Every id any process named, also those several named.
    Claimed claimed;
};

// How far before a process's start its conversation may have changed.
inline constexpr std::chrono::seconds startSlack{60};

Direct matchDirect(const std::vector<GeminiProcess>& processes,
                   const GeminiTerminalProcess::OpenConversations& openIDs);

void matchUnboundByCwd(const std::vector<GeminiProcess>& processes, const Context& context, Claimed& claimedIDs,
                       Matches& result, const TranscriptModified& transcriptModified);

// A working directory as the process reports it, and with its links resolved.
struct Directory {
    std::string written;
    std::string canonical;
    bool names(const std::string& path) const { return path == canonical || path == written; }
};
Directory directory(const std::string& cwd);

std::optional<std::string> uniqueCwdMatch(const Directory& cwd, Date cutoff, const Claimed& claimedIDs,
                                          const std::map<std::string, GeminiParsers::ConversationMeta>& metadata,
                                          const std::optional<std::string>& recentID,
                                          const TranscriptModified& transcriptModified);

}  // namespace nuvik::host::GeminiBinding
