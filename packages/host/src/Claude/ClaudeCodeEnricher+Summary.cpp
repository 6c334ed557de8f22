#include "Claude/ClaudeCodeEnricher.hpp"

namespace nuvik::host {

namespace {

// Past this many transcripts the cache starts over rather than growing for
// every transcript ever summarised.
constexpr std::size_t maxTitleCacheEntries = 2'048;

ClaudeParsers::RecordEntries recordEntries() {
    return [](const Json& record, bool includeSidechain) {
        return ClaudeParsers::transcriptEntries(record, includeSidechain, ClaudeParsers::Results{});
    };
}

}  // namespace

ClaudeCodeEnricher::TailSummary ClaudeCodeEnricher::summaryOf(const std::string& path) {
    const auto previous = titleCache_.find(path);
    const TitleCacheEntry* before = previous == titleCache_.end() ? nullptr : &previous->second;
    const std::int64_t headBytes = configuration_.titleHeadBytes;
    const std::int64_t tailBytes = configuration_.titleTailBytes;
    auto entry = BoundedFile::withOpened(
        path, SystemFileIO::linksRefused(),
        [&](const BoundedFile::Opened& file) -> std::optional<TitleCacheEntry> {
            if (before && before->stat == file.stat) return *before;
            return buildSummary(file, headBytes, tailBytes, before);
        });
    if (!entry) return TailSummary{};
    TailSummary summary = entry->summary;
    if (!titleCache_.contains(path) && titleCache_.size() >= maxTitleCacheEntries) titleCache_.clear();
    titleCache_.insert_or_assign(path, std::move(*entry));
    return summary;
}

ClaudeCodeEnricher::TitleCacheEntry ClaudeCodeEnricher::buildSummary(const BoundedFile::Opened& file,
                                                                     std::int64_t headBytes, std::int64_t tailBytes,
                                                                     const TitleCacheEntry* previous) {
    TitleCacheEntry entry{file.stat, TailSummary{}, std::nullopt};
    TailSummary& summary = entry.summary;
    const auto tail = file.tail(tailBytes);
    if (tail) {
        const std::uint64_t tailStart = file.stat.size - tail->size();
        if (auto found = ClaudeParsers::modelRecord(*tail)) {
            summary.model = std::move(found->model);
            entry.modelLine = std::pair{found->bytes.first + tailStart, found->bytes.second + tailStart};
        } else if (previous) {
            summary.model = confirmedModel(*previous, file, tail->size());
            if (summary.model) entry.modelLine = previous->modelLine;
        }
        summary.activity = ClaudeParsers::tailActivity(*tail, false, recordEntries());
        summary.subagentEnds = ClaudeParsers::subagentEnds(*tail);
        summary.titles = ClaudeParsers::titles(*tail);
        summary.turnEnd = ClaudeParsers::latestTurnEnd(*tail);
    }
    const auto& titles = summary.titles;
    if (!titles.customTitle && (!titles.aiTitle || !titles.firstPrompt)) {
        if (const auto head = file.head(headBytes)) {
            const auto fromHead = ClaudeParsers::titles(*head);
            summary.titles.customTitle = fromHead.customTitle;
            if (!summary.titles.aiTitle) summary.titles.aiTitle = fromHead.aiTitle;
            if (fromHead.firstPrompt) summary.titles.firstPrompt = fromHead.firstPrompt;
        }
    }
    return entry;
}

std::optional<SessionModel> ClaudeCodeEnricher::confirmedModel(const TitleCacheEntry& previous,
                                                               const BoundedFile::Opened& file,
                                                               std::uint64_t tailCount) {
    const auto& before = previous.stat;
    const auto& stat = file.stat;
    if (stat.identity != before.identity || stat.size <= before.size) return std::nullopt;
    if (tailCount == 0 || tailCount < stat.size - before.size) return std::nullopt;
    const auto& model = previous.summary.model;
    if (!model || !model->observedAt || !previous.modelLine) return std::nullopt;
    const auto [lower, upper] = *previous.modelLine;
    if (upper <= lower) return std::nullopt;
    if (lower > 0 && file.read(lower - 1, 1) != std::optional<std::string>("\n")) return std::nullopt;
    if (file.read(upper, 1) != std::optional<std::string>("\n")) return std::nullopt;
    const auto line = file.read(lower, static_cast<std::int64_t>(upper - lower));
    if (!line || line->size() != upper - lower) return std::nullopt;
    const auto again = ClaudeParsers::modelRecord(*line);
    if (!again || again->model != *model) return std::nullopt;
    return model;
}

}  // namespace nuvik::host
