#include "Changes/PullRequestDetailCache.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Changes/PullRequestDetailParser.hpp"
#include "Changes/WorktreeReader.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

PullRequestDetailCache::PullRequestDetailCache(asio::any_io_executor executor, std::shared_ptr<CommandRunner> runner,
                                               std::shared_ptr<GitHubLookups> lookups, std::string ghPath,
                                               double ttlSeconds, Now now)
    : strand_(asio::make_strand(std::move(executor))), runner_(std::move(runner)), lookups_(std::move(lookups)),
      ghPath_(std::move(ghPath)), ttl_(ttlSeconds), now_(std::move(now)) {}

std::optional<std::string> PullRequestDetailCache::findGh() {
    for (const char* path : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"})
        if (::access(path, X_OK) == 0) return path;
    return std::nullopt;
}

Date PullRequestDetailCache::currentDate() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
}

asio::awaitable<std::optional<PullRequestDetail>> PullRequestDetailCache::detail(std::string root,
                                                                                 std::optional<std::string> branch) {
    if (!lookups_ || !lookups_->isAllowed() || !branch) co_return std::nullopt;
    if (branch->empty() || branch->starts_with('-') || WorktreeReader::protectedBranches().contains(*branch))
        co_return std::nullopt;
    auto op = asio::co_spawn(strand_, detailOnStrand(std::move(root), std::move(*branch)), asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<std::optional<PullRequestDetail>> PullRequestDetailCache::detailOnStrand(std::string root,
                                                                                         std::string branch) {
    // A NUL never occurs in a path, so every key of a root starts with root + NUL.
    auto key = root + '\0' + branch;
    if (auto found = cache_.find(key); found != cache_.end()) {
        const std::chrono::duration<double> age = currentDate() - found->second.fetchedAt;
        if (age.count() < ttl_) co_return found->second.detail;
    }
    CommandRequest request(ghPath_,
                           {"pr", "view", branch, "--json", std::string(PullRequestDetailParser::fields)},
                           std::nullopt, ghTimeout, maxOutputBytes,
                           {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"}}, true,
                           root);
    auto running = runner_->run(std::move(request));
    auto outcome = co_await std::move(running);
    std::optional<PullRequestDetail> detail;
    if (outcome && outcome->status == 0 && !outcome->truncated) detail = PullRequestDetailParser::detail(outcome->stdout_);
    if (cache_.size() > maxEntries) cache_.clear();
    cache_.insert_or_assign(std::move(key), Entry{detail, currentDate()});
    co_return detail;
}

asio::awaitable<void> PullRequestDetailCache::forget(std::string root) {
    auto op = asio::co_spawn(
        strand_,
        [this, prefix = root + '\0']() -> asio::awaitable<void> {
            std::erase_if(cache_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

asio::awaitable<std::size_t> PullRequestDetailCache::entryCount() {
    auto op = asio::co_spawn(
        strand_, [this]() -> asio::awaitable<std::size_t> { co_return cache_.size(); }, asio::use_awaitable);
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
