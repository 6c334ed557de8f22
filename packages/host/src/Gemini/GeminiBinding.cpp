#include "Gemini/GeminiBinding.hpp"

#include <climits>
#include <cstdlib>

namespace nuvik::host::GeminiBinding {

Direct matchDirect(const std::vector<GeminiProcess>& processes,
                   const GeminiTerminalProcess::OpenConversations& openIDs) {
    std::vector<std::pair<std::int32_t, std::string>> candidates;
    std::map<std::string, int> named;
    for (const auto& process : processes) {
        std::optional<std::string> candidate;
        auto open = openIDs.find(process.pid);
        if (open == openIDs.end() || open->second.empty()) {
            candidate = process.resumedConversationID;
        } else if (open->second.size() == 1) {
            candidate = *open->second.begin();
        }
        if (!candidate) continue;
        ++named[*candidate];
        candidates.emplace_back(process.pid, std::move(*candidate));
    }
    Direct result;
    for (auto& [pid, id] : candidates) {
        result.claimed.insert(id);
        if (named[id] == 1) result.matches[pid] = id;
    }
    return result;
}

Directory directory(const std::string& cwd) {
    Directory result;
    result.written = GeminiParsers::normalizePath(cwd);
    result.canonical = result.written;
    char resolved[PATH_MAX];
    if (::realpath(result.written.c_str(), resolved)) result.canonical = GeminiParsers::normalizePath(resolved);
    return result;
}

std::optional<std::string> uniqueCwdMatch(const Directory& cwd, Date cutoff, const Claimed& claimedIDs,
                                          const std::map<std::string, GeminiParsers::ConversationMeta>& metadata,
                                          const std::optional<std::string>& recentID,
                                          const TranscriptModified& transcriptModified) {
    std::vector<const GeminiParsers::ConversationMeta*> hits;
    for (const auto& [id, meta] : metadata) {
        if (meta.isInternal || claimedIDs.contains(meta.id)) continue;
        bool inDirectory = false;
        for (const auto& path : meta.workspacePaths) inDirectory = inDirectory || cwd.names(path);
        if (!inDirectory) continue;
        const auto time = meta.updatedAt ? meta.updatedAt : transcriptModified(meta.id);
        if (time && *time >= cutoff) hits.push_back(&meta);
    }
    if (hits.size() == 1) return hits.front()->id;
    if (!recentID || claimedIDs.contains(*recentID)) return std::nullopt;
    if (!hits.empty()) {
        for (const auto* hit : hits)
            if (hit->id == *recentID) return recentID;
        return std::nullopt;
    }
    const auto modified = transcriptModified(*recentID);
    if (modified && *modified >= cutoff) return recentID;
    return std::nullopt;
}

void matchUnboundByCwd(const std::vector<GeminiProcess>& processes, const Context& context, Claimed& claimedIDs,
                       Matches& result, const TranscriptModified& transcriptModified) {
    std::map<std::string, std::vector<std::pair<const GeminiProcess*, Directory>>> groups;
    for (const auto& process : processes) {
        auto where = directory(process.cwd);
        groups[where.canonical].emplace_back(&process, std::move(where));
    }
    for (const auto& [canonical, members] : groups) {
        if (members.size() != 1) continue;
        const auto& [process, where] = members.front();
        // The map's paths are the agent's own words; they are compared as
        // text and never resolved on disk.
        std::optional<std::string> recent;
        if (auto found = context.lastConversations.find(where.canonical); found != context.lastConversations.end())
            recent = found->second;
        else if (auto written = context.lastConversations.find(where.written);
                 written != context.lastConversations.end())
            recent = written->second;
        const Date cutoff = process->startedAt - std::chrono::duration_cast<std::chrono::microseconds>(startSlack);
        auto id = uniqueCwdMatch(where, cutoff, claimedIDs, context.metadata, recent, transcriptModified);
        if (!id) continue;
        result[process->pid] = *id;
        claimedIDs.insert(*id);
    }
}

}  // namespace nuvik::host::GeminiBinding
