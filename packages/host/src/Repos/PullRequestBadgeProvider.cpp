#include "Repos/PullRequestBadgeProvider.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "Changes/PullRequestParser.hpp"
#include "Git/GitHubLookups.hpp"
#include "Process/CommandRunner.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::array<std::string_view, 4> defaultBranches{"main", "master", "develop", "dev"};

}  // namespace

std::shared_ptr<PullRequestBadgeProvider> PullRequestBadgeProvider::make(asio::any_io_executor executor,
                                                                         std::shared_ptr<CommandRunner> runner,
                                                                         std::shared_ptr<GitHubLookups> lookups,
                                                                         std::optional<std::string> ghPath,
                                                                         double ttlSeconds, Now now) {
    auto provider = std::make_shared<PullRequestBadgeProvider>(std::move(executor), std::move(runner), lookups,
                                                               std::move(ghPath), ttlSeconds, std::move(now));
    if (lookups) {
        // Rows lose or regain their badges at once when the switch flips.
        std::weak_ptr<PullRequestBadgeProvider> weak = provider;
        lookups->observe([weak](bool) -> asio::awaitable<void> {
            auto self = weak.lock();
            if (!self) co_return;
            OnChange callback;
            {
                std::lock_guard lock(self->mutex_);
                callback = self->onChange_;
            }
            self.reset();
            if (callback) {
                auto telling = callback();
                co_await std::move(telling);
            }
        });
    }
    return provider;
}

PullRequestBadgeProvider::PullRequestBadgeProvider(asio::any_io_executor executor, std::shared_ptr<CommandRunner> runner,
                                                   std::shared_ptr<GitHubLookups> lookups,
                                                   std::optional<std::string> ghPath, double ttlSeconds, Now now)
    : executor_(std::move(executor)),
      runner_(std::move(runner)),
      lookups_(std::move(lookups)),
      ghPath_(std::move(ghPath)),
      ttl_(ttlSeconds),
      now_(now ? std::move(now) : Now([] {
          return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now());
      })) {}

std::optional<std::string> PullRequestBadgeProvider::findGh(const std::function<bool(const std::string&)>& isExecutable) {
    for (const char* path : {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"})
        if (isExecutable(path)) return std::string(path);
    return std::nullopt;
}

void PullRequestBadgeProvider::setOnChange(OnChange onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

std::size_t PullRequestBadgeProvider::inFlightCount() const {
    std::lock_guard lock(mutex_);
    return inFlight_.size();
}

std::optional<PullRequestBadgeProvider::Key> PullRequestBadgeProvider::key(const std::string& cwd,
                                                                          const std::optional<std::string>& branch) const {
    if (!lookups_ || !lookups_->isAllowed() || !ghPath_ || !cwd.starts_with('/') || !branch || branch->empty() ||
        branch->starts_with('-'))
        return std::nullopt;
    for (auto name : defaultBranches)
        if (*branch == name) return std::nullopt;
    return Key{cwd, *branch};
}

std::optional<PullRequestBadge> PullRequestBadgeProvider::badge(const std::string& cwd,
                                                               const std::optional<std::string>& branch) {
    auto found = key(cwd, branch);
    if (!found) return std::nullopt;
    const Date t = now_();
    std::optional<Entry> seen;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        auto entry = cache_.find(*found);
        if (entry != cache_.end()) seen = entry->second;
        const bool fresh =
            seen && std::chrono::duration<double>(t - seen->fetchedAt).count() < ttl_;
        if (!fresh && !inFlight_.contains(*found) && inFlight_.size() < maxInFlight) {
            inFlight_.insert(*found);
            start = true;
        }
    }
    std::optional<PullRequestBadge> answer = seen ? seen->badge : std::nullopt;
    if (start) spawnLookup(*found, std::move(seen));
    return answer;
}

void PullRequestBadgeProvider::spawnLookup(Key key, std::optional<Entry> seen) {
    std::weak_ptr<PullRequestBadgeProvider> weak = weak_from_this();
    asio::co_spawn(
        executor_,
        [weak, key = std::move(key), seen = std::move(seen)]() -> asio::awaitable<void> {
            auto self = weak.lock();
            if (!self) co_return;
            auto refreshing = self->refresh(key.first, key.second);
            auto [badge, ran] = co_await std::move(refreshing);
            OnChange callback;
            {
                std::lock_guard lock(self->mutex_);
                if (!ran) self->inFlight_.erase(key);
                callback = self->onChange_;
            }
            self.reset();
            const bool changed = !seen || seen->badge != badge;
            if (changed && callback) {
                auto telling = callback();
                co_await std::move(telling);
            }
        },
        asio::detached);
}

asio::awaitable<std::optional<PullRequestBadge>> PullRequestBadgeProvider::refreshNow(std::string cwd,
                                                                                     std::optional<std::string> branch) {
    auto refreshing = refresh(std::move(cwd), std::move(branch));
    auto result = co_await std::move(refreshing);
    co_return std::move(result.first);
}

asio::awaitable<std::pair<std::optional<PullRequestBadge>, bool>> PullRequestBadgeProvider::refresh(
    std::string cwd, std::optional<std::string> branch) {
    auto found = key(cwd, branch);
    if (!found) co_return std::pair<std::optional<PullRequestBadge>, bool>{std::nullopt, false};
    CommandRequest request(*ghPath_, {"pr", "view", found->second, "--json", std::string(fields)}, std::nullopt,
                           ghTimeout, maxOutputBytes,
                           {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"}}, true,
                           found->first);
    std::optional<PullRequestBadge> badge;
    try {
        auto run = runner_->run(std::move(request));
        auto outcome = co_await std::move(run);
        if (outcome && outcome->status == 0 && !outcome->truncated) badge = PullRequestParser::badge(outcome->stdout_);
    } catch (...) {
        // A failed run is an absent badge, cached like any other answer.
    }
    const Date fetched = now_();
    {
        std::lock_guard lock(mutex_);
        if (cache_.size() >= maxCacheEntries) cache_.clear();
        cache_[*found] = Entry{badge, fetched};
        inFlight_.erase(*found);
    }
    co_return std::pair<std::optional<PullRequestBadge>, bool>{std::move(badge), true};
}

}  // namespace nuvik::host
