#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Codex/CodexEnricher+Internal.hpp"
#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {

namespace {

constexpr int lastAssistantEntries = 50;
constexpr std::int64_t maxWidenedWindow = 16'777'216;

// `count` bytes at `offset`, or nothing when fewer arrive.
std::optional<std::string> readExactly(int descriptor, std::uint64_t offset, std::uint64_t count) {
    std::string bytes(count, '\0');
    std::uint64_t done = 0;
    while (done < count) {
        const auto got = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::uint64_t>(got);
    }
    return bytes;
}

struct Window {
    std::string kept;       // whole lines only, unless the window reached the start
    std::uint64_t offset = 0;  // of the first kept byte in the file
};

std::optional<Window> tailWindow(int descriptor, std::uint64_t size, std::int64_t window) {
    const std::uint64_t count = std::min(static_cast<std::uint64_t>(window), size);
    auto bytes = readExactly(descriptor, size - count, count);
    if (!bytes) return std::nullopt;
    if (count < size) {
        const auto lineFeed = bytes->find('\n');
        if (lineFeed == std::string::npos) {
            bytes->clear();
        } else {
            bytes->erase(0, lineFeed + 1);
        }
    }
    const std::uint64_t offset = size - bytes->size();
    return Window{std::move(*bytes), offset};
}

bool hasLineLongerThan(std::string_view bytes, std::size_t limit) {
    while (!bytes.empty()) {
        const auto lineFeed = bytes.find('\n');
        if ((lineFeed == std::string_view::npos ? bytes.size() : lineFeed) > limit) return true;
        if (lineFeed == std::string_view::npos) break;
        bytes.remove_prefix(lineFeed + 1);
    }
    return false;
}

}  // namespace

CodexEnricher::RolloutTail CodexEnricher::tailSummaryNow(const std::string& path) {
    const auto cached = tailCache_.find(path);
    std::optional<BoundedFile::Stat> current;
    std::optional<std::string> read;
    BoundedFile::withOpened(path, fileIO(), [&](const BoundedFile::Opened& opened) -> std::optional<bool> {
        current = opened.stat;
        if (cached != tailCache_.end() && cached->second.stat == opened.stat) return true;
        read = opened.tail(configuration_.statusTailBytes);
        return true;
    });
    if (current && cached != tailCache_.end() && cached->second.stat == current) return cached->second;

    const std::string bytes = read.value_or(std::string());
    auto status = CodexParsers::turnStatus(bytes);
    auto model = CodexParsers::sessionModel(bytes);

    if (cached != tailCache_.end() && cached->second.stat && current && current->size > cached->second.stat->size &&
        !bytes.empty() && bytes.size() >= current->size - cached->second.stat->size) {
        // The window holds everything written since: what it does not
        // contradict still holds.
        if (!status.inTurn) status = cached->second.status;
        if (!model && cached->second.model && cached->second.model->observedAt) model = cached->second.model;
    }
    if (!model) model = configuration_.threadModel(configuration_.baseDirectory, path);

    RolloutTail summary;
    summary.model = std::move(model);
    summary.stat = current;
    summary.status = std::move(status);
    const auto entries = CodexParsers::transcript(bytes, lastAssistantEntries, 0);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->role == TranscriptEntry::Role::assistant) {
            summary.lastAssistant = entry->text;
            break;
        }
    }
    summary.activity = CodexParsers::tailActivity(bytes, &CodexParsers::transcript);

    if (current) {
        if (tailCache_.size() > maxTailCacheEntries) tailCache_.clear();
        tailCache_[path] = summary;
    }
    return summary;
}

std::optional<CodexEnricher::RolloutTail> CodexEnricher::threadTailSummaryNow(const std::string& threadID) {
    if (const auto remembered = rolloutPaths_.find(threadID); remembered != rolloutPaths_.end()) {
        auto summary = tailSummaryNow(remembered->second);
        if (summary.stat) return summary;
        // Moved or archived since: look for it again rather than answer an
        // empty summary for as long as the host runs.
        rolloutPaths_.erase(remembered);
    }
    const auto path = rolloutPathNow(threadID);
    if (!path) return std::nullopt;
    if (rolloutPaths_.size() >= maxRememberedPaths) rolloutPaths_.clear();
    rolloutPaths_[threadID] = *path;
    return tailSummaryNow(*path);
}

boost::asio::awaitable<CodexEnricher::RolloutTail> CodexEnricher::tailSummary(std::string path) {
    auto self = shared_from_this();
    auto body = [self, path = std::move(path)]() -> boost::asio::awaitable<RolloutTail> {
        co_return self->tailSummaryNow(path);
    };
    auto op = onStrand<RolloutTail>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<CodexEnricher::RolloutTail>> CodexEnricher::threadTailSummary(
    std::string threadID) {
    auto self = shared_from_this();
    auto body = [self, threadID = std::move(threadID)]() -> boost::asio::awaitable<std::optional<RolloutTail>> {
        co_return self->threadTailSummaryNow(threadID);
    };
    auto op = onStrand<std::optional<RolloutTail>>(std::move(body));
    co_return co_await std::move(op);
}

boost::asio::awaitable<std::optional<TailActivity>> CodexEnricher::lastActivity(std::string threadID) {
    auto op = threadTailSummary(std::move(threadID));
    const auto summary = co_await std::move(op);
    if (!summary) co_return std::nullopt;
    co_return summary->activity;
}

CodexEnricher::Entries CodexEnricher::transcriptNow(const std::string& path, int limit,
                                                    const TranscriptReading& reading) const {
    // The path comes from a session's record: never follow a link with it.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)};
    if (!file.valid()) return {};
    struct ::stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return transcriptOfOpened(file.get(), status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size), limit,
                              reading);
}

CodexEnricher::Entries CodexEnricher::transcriptOfOpened(int descriptor, std::uint64_t size, int limit,
                                                         const TranscriptReading& reading) const {
    const std::int64_t window = reading.tailBytes.value_or(configuration_.transcriptTailBytes);
    if (limit < 1 || window < 1) return {};
    const auto first = tailWindow(descriptor, size, window);
    if (!first) return {};
    if (reading.report) reading.report->setCovered(static_cast<std::uint64_t>(window) >= size);
    auto entries = CodexParsers::transcript(first->kept, limit, first->offset);

    const auto half = static_cast<std::size_t>(window / 2);
    const bool mayWiden = !reading.tailBytes && entries.size() < static_cast<std::size_t>(limit) &&
                          window < maxWidenedWindow && static_cast<std::uint64_t>(window) < size;
    if (mayWiden &&
        (entries.empty() || first->kept.size() < half || hasLineLongerThan(first->kept, half))) {
        const std::int64_t wider = std::min(window * 4, maxWidenedWindow);
        if (const auto second = tailWindow(descriptor, size, wider))
            return CodexParsers::transcript(second->kept, limit, second->offset);
    }
    return entries;
}

boost::asio::awaitable<CodexEnricher::Entries> CodexEnricher::transcript(std::string path, int limit,
                                                                        TranscriptReading reading) {
    auto self = shared_from_this();
    auto body = [self, path = std::move(path), limit,
                 reading = std::move(reading)]() -> boost::asio::awaitable<Entries> {
        co_return self->transcriptNow(path, limit, reading);
    };
    auto op = onStrand<Entries>(std::move(body));
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
