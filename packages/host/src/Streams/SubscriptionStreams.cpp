#include "Streams/SubscriptionStreams.hpp"

#include <algorithm>
#include <string_view>

#include "Connection/Outbox.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/transcript/TranscriptFrameBudget.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

namespace {

// Bytes of the frame as the outbox will send it; none when it cannot be encoded.
std::optional<std::size_t> frameBytes(const ServerFrame& frame) {
    auto text = Outbox::encode(frame);
    if (!text) return std::nullopt;
    return text->size();
}

// The characters after the first `count` of `views`, joined.
std::string joined(const std::vector<std::string_view>& views, std::size_t from) {
    if (from >= views.size()) return {};
    const char* begin = views[from].data();
    const char* end = views.back().data() + views.back().size();
    return std::string(begin, end);
}

}  // namespace

SubscriptionStreams::ScreenKey SubscriptionStreams::ScreenKey::of(const ScreenSnapshot& snapshot) {
    return {snapshot.vt, snapshot.columns, snapshot.rows};
}

std::string SubscriptionStreams::suffix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    const std::string valid = text::validUTF8(text);
    const auto views = text::graphemeViews(valid);
    // Byte offset where each character starts, so each pass measures in O(1).
    const char* base = valid.data();
    std::size_t first = 0;
    auto remaining = [&] { return first < views.size() ? valid.size() - (views[first].data() - base) : 0; };
    while (remaining() > maxBytes) {
        const std::size_t excess = remaining() - maxBytes;
        first += std::max<std::size_t>(excess / 4, 1);
    }
    return joined(views, first);
}

ScreenSnapshot SubscriptionStreams::fitted(ScreenSnapshot snapshot) {
    snapshot.vt = suffix(snapshot.vt, screenTextBytes);
    for (;;) {
        auto bytes = frameBytes(ServerFrame(serverframe::screen{snapshot}));
        if (!bytes || *bytes <= screenFrameBytes || snapshot.vt.empty()) return snapshot;
        const auto views = text::graphemeViews(snapshot.vt);
        const std::size_t dropping = std::max<std::size_t>(views.size() / 4, 1);
        snapshot.vt = joined(views, dropping);
    }
}

std::optional<SubscriptionStreams::TranscriptUpdate> SubscriptionStreams::transcriptUpdate(
    const std::optional<std::vector<TranscriptEntry>>& previous, const std::vector<TranscriptEntry>& current) {
    if (previous && current.size() >= previous->size() &&
        std::equal(previous->begin(), previous->end(), current.begin())) {
        if (current.size() == previous->size()) return std::nullopt;
        return TranscriptUpdate{{current.begin() + static_cast<std::ptrdiff_t>(previous->size()), current.end()},
                                false};
    }
    return TranscriptUpdate{current, true};
}

std::vector<ServerFrame> SubscriptionStreams::transcriptFrames(const std::string& sessionId,
                                                               const std::vector<TranscriptEntry>& entries,
                                                               bool replace, std::size_t limit) {
    const auto overhead = TranscriptFrameBudget::encodedSize(ServerFrame(serverframe::transcript{sessionId, {}, false}));
    const std::int64_t budget = static_cast<std::int64_t>(limit) - overhead;

    std::vector<ServerFrame> frames;
    std::vector<TranscriptEntry> chunk;
    std::int64_t used = 0;
    auto close = [&] {
        frames.emplace_back(serverframe::transcript{sessionId, std::move(chunk), replace && frames.empty()});
        chunk.clear();
        used = 0;
    };
    for (const auto& entry : entries) {
        auto fitted = TranscriptFrameBudget::fitted(entry, budget);
        if (!fitted) continue;
        const std::int64_t size = TranscriptFrameBudget::encodedSize(*fitted);
        if (!chunk.empty() && used + 1 + size > budget) close();
        used += chunk.empty() ? size : size + 1;
        chunk.push_back(std::move(*fitted));
    }
    if (!chunk.empty() || frames.empty()) close();
    return frames;
}

std::vector<TranscriptEntry> SubscriptionStreams::newest(const std::vector<TranscriptEntry>& entries,
                                                         std::size_t within) {
    std::size_t sum = 0;
    std::size_t taken = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto fitted = TranscriptFrameBudget::fitted(*it, WireLimits::maxFrameBytes);
        const auto size = static_cast<std::size_t>(TranscriptFrameBudget::encodedSize(fitted ? *fitted : *it)) + 1;
        if (sum + size > within) break;
        sum += size;
        ++taken;
    }
    return {entries.end() - static_cast<std::ptrdiff_t>(taken), entries.end()};
}

}  // namespace nuvik::host
