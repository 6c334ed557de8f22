#include <algorithm>
#include <system_error>

#include <sys/stat.h>

#include "Claude/ClaudeCodeEnricher.hpp"
#include "Claude/ClaudeJSON.hpp"
#include "Files/ISODate.hpp"
#include "Transcripts/TranscriptFields.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::text;

namespace {

constexpr std::size_t maxListedNames = 5'000;
constexpr std::size_t maxSubagents = 40;
constexpr double unknownAfterSeconds = 3'600;
constexpr double hiddenAfterSeconds = 86'400;
constexpr std::size_t maxSubagentCacheEntries = 2'048;
constexpr std::int64_t maxFirstLineBytes = 262'144;
constexpr std::int64_t maxActivityTailBytes = 262'144;
constexpr std::int64_t maxMetaBytes = 65'536;
constexpr std::int64_t maxAgentTypeCharacters = 64;
constexpr std::int64_t maxDescriptionCharacters = 200;

std::optional<BoundedFile::Stat> statOf(const std::string& path) {
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    BoundedFile::Stat stat;
    stat.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    stat.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
    stat.modified = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                     std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    return stat;
}

std::string subagentFolder(const std::string& transcriptPath) {
    constexpr std::string_view suffix = ".jsonl";
    std::string_view session = transcriptPath;
    if (session.ends_with(suffix)) session.remove_suffix(suffix.size());
    return std::string(session) + "/subagents";
}

std::optional<std::string> oneLineText(const Json& value, std::int64_t limit) {
    const auto* s = text(value);
    if (!s) return std::nullopt;
    return WireLimits::truncate(ClaudeParsers::collapsedWords(*s), limit);
}

Date toDate(std::chrono::sys_time<std::chrono::nanoseconds> time) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

}  // namespace

std::optional<SubagentMeta> ClaudeParsers::subagentMeta(std::string_view bytes) {
    const Json value = ClaudeJSON::parse(bytes);
    if (!value.is_object()) return std::nullopt;
    SubagentMeta meta;
    meta.agentType = oneLineText(field(value, "agentType"), maxAgentTypeCharacters);
    meta.description = oneLineText(field(value, "description"), maxDescriptionCharacters);
    const Json& finished = field(value, "finished");
    meta.finished = finished.is_boolean() && finished.get<bool>();
    return meta;
}

std::set<std::string> ClaudeCodeEnricher::agentIDs(const std::vector<std::string>& names) {
    std::set<std::string> ids;
    for (const std::string_view name : names) {
        if (!name.starts_with("agent-")) continue;
        for (const std::string_view suffix : {".meta.json", ".jsonl"}) {
            if (!name.ends_with(suffix) || name.size() < 6 + suffix.size()) continue;
            const auto candidate = name.substr(6, name.size() - 6 - suffix.size());
            if (ClaudeParsers::isAgentID(candidate)) ids.emplace(candidate);
        }
    }
    return ids;
}

const ClaudeCodeEnricher::SubagentCacheEntry& ClaudeCodeEnricher::cachedSubagent(const std::string& directory,
                                                                                 const std::string& id) {
    const std::string transcript = directory + "/agent-" + id + ".jsonl";
    const std::string metadata = directory + "/agent-" + id + ".meta.json";
    const auto metaStat = statOf(metadata);
    const auto fileStat = statOf(transcript);
    if (const auto found = subagentCache_.find(transcript);
        found != subagentCache_.end() && found->second.metaStat == metaStat && found->second.fileStat == fileStat)
        return found->second;

    SubagentCacheEntry entry{metaStat, fileStat, std::nullopt, std::nullopt, TailActivity{}};
    const auto& io = SystemFileIO::linksRefused();
    if (fileStat) {
        if (const auto line = BoundedFile::firstLine(transcript, maxFirstLineBytes, io)) {
            const Json first = ClaudeJSON::parse(*line);
            if (first.is_object()) entry.startedAt = ISODate::parse(field(first, "timestamp"));
        }
    }
    if (metaStat) {
        if (const auto bytes = BoundedFile::whole(metadata, maxMetaBytes, io)) entry.meta = ClaudeParsers::subagentMeta(*bytes);
    }
    if (const auto tail = BoundedFile::tail(transcript, maxActivityTailBytes, io)) {
        entry.activity = ClaudeParsers::tailActivity(*tail, true, [](const Json& record, bool includeSidechain) {
            return ClaudeParsers::transcriptEntries(record, includeSidechain, ClaudeParsers::Results{});
        });
    }
    if (subagentCache_.size() > maxSubagentCacheEntries) subagentCache_.clear();
    return subagentCache_.insert_or_assign(transcript, std::move(entry)).first->second;
}

std::vector<SubagentSummary> ClaudeCodeEnricher::listSubagents(const std::string& transcriptPath, const Ends& ends) {
    std::vector<SubagentSummary> summaries;
    const std::string folder = subagentFolder(transcriptPath);
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (error) return summaries;
    for (const auto end = std::filesystem::directory_iterator(); listing != end && names.size() < maxListedNames;
         listing.increment(error)) {
        if (error) break;
        names.push_back(listing->path().filename().string());
    }

    std::vector<std::pair<std::string, Date>> dated;
    for (const auto& id : agentIDs(names)) {
        const auto file = statOf(folder + "/agent-" + id + ".jsonl");
        const auto meta = statOf(folder + "/agent-" + id + ".meta.json");
        if (!file && !meta) continue;
        Date modified = toDate(file ? file->modified : meta->modified);
        if (file && meta) modified = std::max(toDate(file->modified), toDate(meta->modified));
        dated.emplace_back(id, modified);
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (dated.size() > maxSubagents) dated.resize(maxSubagents);

    const Date current = now();
    for (const auto& [id, modified] : dated) {
        const SubagentCacheEntry entry = cachedSubagent(folder, id);
        const double age = std::chrono::duration<double>(current - modified).count();
        using Status = SubagentSummary::Status;
        Status status;
        if (const auto end = ends.find(id); end != ends.end()) {
            status = end->second;
        } else if (entry.meta && entry.meta->finished) {
            status = Status::done;
        } else if (age > unknownAfterSeconds) {
            status = Status::unknown;
        } else {
            status = Status::running;
        }
        if (status != Status::running && age > hiddenAfterSeconds) continue;

        SubagentSummary summary;
        summary.id = id;
        if (entry.meta && entry.meta->description) {
            summary.title = *entry.meta->description;
        } else if (entry.meta && entry.meta->agentType) {
            summary.title = *entry.meta->agentType;
        } else {
            summary.title = "Subagent";
        }
        if (entry.meta) summary.agentType = entry.meta->agentType;
        summary.status = status;
        if (status == Status::running) summary.activityLine = entry.activity.activityLine;
        summary.startedAt = entry.startedAt;
        summary.lastActivityAt = entry.activity.lastActivityAt;
        summaries.push_back(summary.capped());
    }
    return summaries;
}

std::optional<std::vector<TranscriptEntry>> ClaudeCodeEnricher::readSubagent(const std::string& transcriptPath,
                                                                             const std::string& agentID,
                                                                             int limit) const {
    if (!ClaudeParsers::isAgentID(agentID)) return std::nullopt;
    const std::string path = subagentFolder(transcriptPath) + "/agent-" + agentID + ".jsonl";
    return tailPage(path, configuration_.transcriptTailBytes, limit, true, nullptr);
}

}  // namespace nuvik::host
