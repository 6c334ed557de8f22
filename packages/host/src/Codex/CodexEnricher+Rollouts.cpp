#include <system_error>

#include <sys/stat.h>

#include "Codex/CodexEnricher+Internal.hpp"

namespace nuvik::host {

namespace {

constexpr std::int64_t maxFirstLineBytes = 1'048'576;
constexpr std::int64_t maxIndexTailBytes = 4'194'304;
constexpr std::size_t maxWalkEntries = 50'000;

}  // namespace

std::optional<CodexParsers::SessionMeta> CodexEnricher::meta(const std::string& path) {
    if (const auto cached = metaCache_.find(path); cached != metaCache_.end()) return cached->second;
    const auto line = BoundedFile::firstLine(path, maxFirstLineBytes, fileIO());
    if (!line) return std::nullopt;
    auto parsed = CodexParsers::sessionMeta(*line);
    if (!parsed) return std::nullopt;
    if (metaCache_.size() >= maxMetaCacheEntries) metaCache_.clear();
    metaCache_[path] = *parsed;
    return parsed;
}

std::vector<CodexEnricher::Rollout> CodexEnricher::recentRolloutsNow(FileTime since,
                                                                     const std::set<std::string>& including) {
    std::vector<Rollout> rollouts;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        sessionsFolder(), std::filesystem::directory_options::skip_permission_denied, error);
    if (error) return rollouts;
    std::size_t seen = 0;
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error || ++seen > maxWalkEntries) break;
        const auto& entryPath = walk->path();
        const std::string name = entryPath.filename().string();
        if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
        struct ::stat status {};
        if (::stat(entryPath.c_str(), &status) != 0) continue;
        const FileTime modified{std::chrono::seconds{status.st_mtim.tv_sec} +
                                std::chrono::nanoseconds{status.st_mtim.tv_nsec}};
        if (modified < since) {
            const auto id = CodexParsers::threadID(name);
            if (including.empty() || !id || !including.contains(*id)) continue;
        }
        const std::string path = entryPath.string();
        auto parsed = meta(path);
        if (!parsed) continue;
        rollouts.push_back(Rollout{path, std::move(*parsed), modified});
    }
    return rollouts;
}

boost::asio::awaitable<std::vector<CodexEnricher::Rollout>> CodexEnricher::recentRollouts(
    Date since, std::set<std::string> including) {
    auto self = shared_from_this();
    auto body = [self, since, including = std::move(including)]() -> boost::asio::awaitable<std::vector<Rollout>> {
        co_return self->recentRolloutsNow(CodexTime::fileTime(since), including);
    };
    auto op = onStrand<std::vector<Rollout>>(std::move(body));
    co_return co_await std::move(op);
}

std::optional<std::string> CodexEnricher::rolloutPathNow(const std::string& threadID) const {
    if (!CodexParsers::isThreadIDShape(threadID)) return std::nullopt;
    std::error_code error;
    const auto root = sessionsFolder();
    std::filesystem::recursive_directory_iterator walk(root, std::filesystem::directory_options::skip_permission_denied,
                                                       error);
    if (error) return std::nullopt;
    const std::string suffix = threadID + ".jsonl";
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        const auto relative = walk->path().lexically_relative(root).string();
        if (relative.ends_with(suffix)) return (root / relative).string();
    }
    return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> CodexEnricher::rolloutPath(std::string threadID) {
    auto self = shared_from_this();
    auto body = [self, threadID = std::move(threadID)]() -> boost::asio::awaitable<std::optional<std::string>> {
        co_return self->rolloutPathNow(threadID);
    };
    auto op = onStrand<std::optional<std::string>>(std::move(body));
    co_return co_await std::move(op);
}

std::map<std::string, std::string> CodexEnricher::threadNames() {
    const auto path = configuration_.baseDirectory / "session_index.jsonl";
    std::optional<std::map<std::string, std::string>> answer;
    BoundedFile::withOpened(path, fileIO(), [&](const BoundedFile::Opened& opened) -> std::optional<bool> {
        if (indexCache_ && indexCache_->stat == opened.stat) {
            answer = indexCache_->names;
            return true;
        }
        const auto bytes = opened.tail(maxIndexTailBytes);
        auto names = bytes ? CodexParsers::index(*bytes) : std::map<std::string, std::string>{};
        // A failed read is remembered too: the file is read again once it changes.
        indexCache_ = IndexCache{opened.stat, names};
        answer = std::move(names);
        return true;
    });
    return answer ? std::move(*answer) : std::map<std::string, std::string>{};
}

}  // namespace nuvik::host
