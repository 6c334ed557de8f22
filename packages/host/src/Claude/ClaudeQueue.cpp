#include "Claude/ClaudeQueue.hpp"

#include <algorithm>

#include "Claude/ClaudeParsers.hpp"
#include "Files/ISODate.hpp"
#include "Text/TextChecks.hpp"
#include "Transcripts/TranscriptFields.hpp"

namespace nuvik::host {

using TranscriptFields::field;
using TranscriptFields::text;

namespace {
constexpr std::size_t maxKeyTimestampBytes = 64;
}  // namespace

void ClaudeQueue::withdrawAll() {
    partialHistory_ = true;
    for (const auto& item : waitingItems_) removedIDs_.insert(item.id);
    waitingItems_.clear();
}

std::optional<TranscriptEntry> ClaudeQueue::apply(const Json& record) {
    const auto* operation = text(field(record, "operation"));
    if (!operation) {
        withdrawAll();
        return std::nullopt;
    }
    if (*operation == "enqueue") {
        const auto plain = ClaudeParsers::plainText(field(record, "content"));
        auto visible = ClaudeParsers::visibleText(plain);
        if (!plain || !visible) {
            partialHistory_ = true;
            return std::nullopt;
        }
        const auto digest = TextChecks::sha256(*plain);
        const auto* stamp = text(field(record, "timestamp"));
        const std::string timestampText = stamp ? *stamp : std::string();
        std::optional<Date> date;
        if (timestampText.size() <= maxKeyTimestampBytes) date = ISODate::parse(std::string_view(timestampText));
        const std::string key = date ? timestampText : Base64::encode(digest);
        std::int64_t& count = keyCounts_[key];
        std::string id = "queue:" + key;
        if (count != 0) id += "-" + std::to_string(count);
        ++count;
        waitingItems_.push_back(Item{id, digest});
        return TranscriptEntry::make(std::move(id), TranscriptEntry::Role::user, std::move(*visible), std::nullopt,
                                     date, std::nullopt, TranscriptEntry::Kind::queued);
    }
    if (*operation == "dequeue") {
        // The queue may hold messages enqueued before the window: taking the
        // first one seen could remove the wrong message.
        if (partialHistory_ || waitingItems_.empty()) return std::nullopt;
        removedIDs_.insert(waitingItems_.front().id);
        waitingItems_.pop_front();
        return std::nullopt;
    }
    if (*operation == "remove") {
        const auto plain = ClaudeParsers::plainText(field(record, "content"));
        if (!plain) {
            partialHistory_ = true;
            return std::nullopt;
        }
        const auto digest = TextChecks::sha256(*plain);
        const auto found = std::find_if(waitingItems_.begin(), waitingItems_.end(),
                                        [&digest](const Item& item) { return item.digest == digest; });
        if (found == waitingItems_.end()) {
            partialHistory_ = true;
            return std::nullopt;
        }
        removedIDs_.insert(found->id);
        waitingItems_.erase(found);
        return std::nullopt;
    }
    withdrawAll();
    return std::nullopt;
}

std::vector<TranscriptEntry> ClaudeQueue::settled(std::vector<TranscriptEntry> entries) {
    for (auto& entry : entries)
        if (entry.kind == TranscriptEntry::Kind::queued && !entry.id.starts_with("queue:")) entry.kind.reset();
    return entries;
}

}  // namespace nuvik::host
