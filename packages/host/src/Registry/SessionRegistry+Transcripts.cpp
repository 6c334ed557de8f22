#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "Attachments/TranscriptImages.hpp"
#include "Registry/SessionRegistry+Internal.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/transcript/TranscriptFrameBudget.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

using Entries = std::vector<TranscriptEntry>;

// Lexical: empty and "." components dropped, ".." removes the previous one.
std::string normalizedPath(std::string_view absolute) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string_view::npos) end = absolute.size();
        const auto part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const auto& part : parts) {
        path += '/';
        path += part;
    }
    return path.empty() ? "/" : path;
}

void resolveToolPaths(Entries& entries, const std::optional<std::string>& cwd) {
    if (!cwd || !cwd->starts_with('/')) return;
    for (auto& entry : entries) {
        if (!entry.toolFilePaths) continue;
        for (auto& path : *entry.toolFilePaths)
            if (!path.starts_with('/') && !path.starts_with('~')) path = normalizedPath(*cwd + "/" + path);
    }
}

// Tail windows tried in turn by a page read, in bytes.
constexpr std::array<std::int64_t, 4> pageWindows{8'388'608, 16'777'216, 33'554'432, 67'108'864};
constexpr int pageReadLimit = 50'000;
constexpr std::size_t pageEntries = 100;

const WireError vanishedCursor{WireErrorCode::notSupported,
                               "Those messages are no longer in this conversation's transcript."};
const WireError oversizedEntry{WireErrorCode::tooLarge, "This earlier message exceeds the page limit."};

}  // namespace

asio::awaitable<SourceResult<Entries>> SessionRegistry::transcript(std::string sessionID, int limit) {
    auto reading = transcript(std::move(sessionID), limit, TranscriptReading{});
    auto entries = co_await std::move(reading);
    co_return entries;
}

asio::awaitable<SourceResult<Entries>> SessionRegistry::transcript(std::string sessionID, int limit,
                                                                   TranscriptReading reading) {
    using Result = SourceResult<Entries>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID, limit, reading]() -> asio::awaitable<Result> {
        auto route = self->routeOnStrand(sessionID, SessionCapabilities::readTranscript);
        if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
        auto transcriptRoute = self->transcriptRoutes_.find(sessionID);
        const Route& holder = transcriptRoute != self->transcriptRoutes_.end() ? transcriptRoute->second : *route;
        std::optional<std::string> cwd;
        if (auto row = self->merged_.find(sessionID); row != self->merged_.end()) cwd = row->second.cwd;
        // Images inside the records are kept under the client's session id;
        // the parse names them by their identifiers.
        auto imagesReading = reading;
        if (!imagesReading.captureImage)
            imagesReading.captureImage = self->transcriptImages_->capturing(sessionID, std::nullopt);
        auto source = holder.source;
        auto parsing = source->transcript(holder.rawID, limit, std::move(imagesReading));
        auto entries = co_await std::move(parsing);
        if (entries) resolveToolPaths(*entries, cwd);
        co_return entries;
    });
    auto result = co_await std::move(op);
    co_return result;
}

void SessionRegistry::decorateTranscriptPages(SessionRows& rows) {
    for (auto& [id, row] : rows)
        if (row.capabilities.contains(SessionCapabilities::readTranscript))
            row.capabilities.insert(SessionCapabilities::readTranscriptPages);
}

asio::awaitable<SourceResult<TranscriptPage>> SessionRegistry::transcriptPage(std::string sessionID,
                                                                              std::optional<std::string> before,
                                                                              std::string requestId) {
    // Each window's read hops onto the strand on its own, so other work of
    // the registry runs between the (possibly long) reads.
    Entries candidates;
    bool exhausted = false;
    bool found = false;
    for (std::size_t w = 0; w < pageWindows.size() && !found; ++w) {
        TranscriptReading reading;
        reading.tailBytes = pageWindows[w];
        reading.report = std::make_shared<TranscriptReading::Report>();
        auto read = transcript(sessionID, pageReadLimit, reading);
        auto entries = co_await std::move(read);
        if (!entries) co_return std::unexpected(std::move(entries.error()));
        const auto covered = reading.report->covered();
        exhausted = !covered || *covered || w + 1 == pageWindows.size();
        if (!before) {
            candidates = std::move(*entries);
            found = true;
            break;
        }
        auto cursor = std::find_if(entries->begin(), entries->end(),
                                   [&](const TranscriptEntry& e) { return e.id == *before; });
        if (cursor == entries->end()) {
            if (exhausted) co_return std::unexpected(SourceFailure(vanishedCursor));
            continue;
        }
        // The cursor first in a window that did not reach the file's start
        // may not be the true first entry: look in a wider window.
        if (cursor == entries->begin() && !exhausted) continue;
        candidates.assign(entries->begin(), cursor);
        found = true;
    }
    if (!found) co_return std::unexpected(SourceFailure(vanishedCursor));

    const auto overhead = TranscriptFrameBudget::encodedSize(
        ServerFrame(serverframe::transcriptPage{TranscriptPage{requestId, sessionID, before, {}, false}}));
    const std::int64_t budget = WireLimits::maxFrameBytes - overhead;
    Entries taken;
    std::int64_t used = 0;
    for (auto it = candidates.rbegin(); it != candidates.rend() && taken.size() < pageEntries; ++it) {
        TranscriptEntry entry = *it;
        entry.text = WireLimits::truncate(entry.text, WireLimits::maxTextCharacters);
        auto fitted = TranscriptFrameBudget::fitted(std::move(entry), budget);
        if (!fitted) {
            if (taken.empty()) co_return std::unexpected(SourceFailure(oversizedEntry));
            break;
        }
        const std::int64_t size = TranscriptFrameBudget::encodedSize(*fitted) + (taken.empty() ? 0 : 1);
        if (used + size > budget) break;
        used += size;
        taken.push_back(std::move(*fitted));
    }
    std::reverse(taken.begin(), taken.end());
    const bool hasEarlier = !(exhausted && taken.size() == candidates.size());
    co_return TranscriptPage{std::move(requestId), std::move(sessionID), std::move(before), std::move(taken),
                             hasEarlier};
}

asio::awaitable<void> SessionRegistry::recordStreaming(MessageDisplayBatch batch, std::string agentSessionID,
                                                       Date at) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, batch, agentSessionID, at]() -> asio::awaitable<void> {
        self->streamingReplies_.add(batch, agentSessionID, at);
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<void> SessionRegistry::clearStreaming(std::string agentSessionID) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, agentSessionID]() -> asio::awaitable<void> {
        self->streamingReplies_.clear(agentSessionID);
        co_return;
    });
    co_await std::move(op);
}

asio::awaitable<std::optional<StreamingText>> SessionRegistry::streamingText(std::string sessionID) {
    using Result = std::optional<StreamingText>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID]() -> asio::awaitable<Result> {
        auto key = self->hookKeys_.find(sessionID);
        if (key == self->hookKeys_.end()) co_return std::nullopt;
        auto reply = self->streamingReplies_.reply(key->second, self->now_());
        if (!reply) co_return std::nullopt;
        co_return StreamingText(sessionID, reply->text, StreamingText::Source::hook, reply->complete,
                                reply->truncated, reply->updatedAt);
    });
    auto result = co_await std::move(op);
    co_return result;
}

Date SessionRegistry::currentDate() const { return now_(); }

}  // namespace nuvik::host
