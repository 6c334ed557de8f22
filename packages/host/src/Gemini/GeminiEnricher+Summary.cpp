#include <nlohmann/json.hpp>

#include "Files/JSONLines.hpp"
#include "Gemini/GeminiEnricher.hpp"

namespace nuvik::host {

GeminiEnricher::TailSummary GeminiEnricher::summaryOf(const std::string& path) {
    if (!isTranscriptPath(path)) return {};
    auto cached = tailCache_.find(path);
    const TailSummary* previous = cached == tailCache_.end() ? nullptr : &cached->second;
    auto summary = BoundedFile::withOpened(path, SystemFileIO::linksRefused(),
                                           [&](const BoundedFile::Opened& file) -> std::optional<TailSummary> {
                                               if (previous && previous->stat == file.stat) return *previous;
                                               return readTailSummary(file, previous);
                                           });
    if (!summary) return {};
    if (tailCache_.size() > maxTailCacheEntries) tailCache_.clear();
    tailCache_.insert_or_assign(path, *summary);
    return std::move(*summary);
}

GeminiEnricher::TailSummary GeminiEnricher::readTailSummary(const BoundedFile::Opened& file,
                                                            const TailSummary* cached) const {
    TailSummary summary;
    const std::string tail = file.tail(configuration_.statusTailBytes).value_or(std::string());
    for (const auto& line : JSONLines::objects(tail, GeminiParsers::maxLineBytes))
        GeminiParsers::applyStatusLine(line, summary.status);
    summary.model = GeminiParsers::sessionModel(tail, std::nullopt, std::nullopt);

    // Carried over only when this window saw everything written since the
    // cached read, so nothing newer can contradict it.
    if (cached && cached->stat && file.stat.size > cached->stat->size && !tail.empty() &&
        tail.size() >= file.stat.size - cached->stat->size) {
        if (summary.status.state == SessionState::unknown()) summary.status = cached->status;
        if (!summary.model && cached->model && cached->model->observedAt) summary.model = cached->model;
    }

    const auto entries = GeminiParsers::transcript(tail, summaryEntries);
    for (const auto& entry : entries) {
        if (entry.role != TranscriptEntry::Role::user) continue;
        summary.firstPrompt = entry.text;
        break;
    }
    if (!summary.firstPrompt) {
        const std::string head = file.head(configuration_.titleHeadBytes).value_or(std::string());
        for (const auto& entry : GeminiParsers::transcript(head, headEntries)) {
            if (entry.role != TranscriptEntry::Role::user) continue;
            summary.firstPrompt = entry.text;
            break;
        }
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->role != TranscriptEntry::Role::assistant) continue;
        summary.lastAssistant = entry->text;
        break;
    }
    summary.activity = GeminiParsers::tailActivity(tail);
    summary.stat = file.stat;
    return summary;
}

}  // namespace nuvik::host
