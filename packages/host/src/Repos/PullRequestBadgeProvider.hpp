#pragma once
// The pull request of each session's branch, looked up lazily in the
// background through `gh pr view`: the registry gets at once whatever is
// cached, and a lookup starts when the cached answer is missing or older than
// the time-to-live. "No pull request" is cached like any other answer.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Runtime/Services.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {

class CommandRunner;
class GitHubLookups;

class PullRequestBadgeProvider final : public PullRequestProvider,
                                       public std::enable_shared_from_this<PullRequestBadgeProvider> {
public:
    using Now = std::function<Date()>;
    using OnChange = std::function<boost::asio::awaitable<void>()>;

    static constexpr std::size_t maxInFlight = 2;
    static constexpr std::size_t maxCacheEntries = 256;
    static constexpr std::size_t maxOutputBytes = 262'144;
    static constexpr std::chrono::seconds ghTimeout{10};
    static constexpr double defaultTTLSeconds = 60;
    static constexpr std::string_view fields =
        "number,title,state,isDraft,url,statusCheckRollup,body,labels,author,baseRefName,headRefName,reviewDecision";

    // Registers its observer on `lookups`; `now` empty: the system clock.
    static std::shared_ptr<PullRequestBadgeProvider> make(boost::asio::any_io_executor executor,
                                                          std::shared_ptr<CommandRunner> runner,
                                                          std::shared_ptr<GitHubLookups> lookups,
                                                          std::optional<std::string> ghPath,
                                                          double ttlSeconds = defaultTTLSeconds, Now now = {});
    PullRequestBadgeProvider(boost::asio::any_io_executor executor, std::shared_ptr<CommandRunner> runner,
                             std::shared_ptr<GitHubLookups> lookups, std::optional<std::string> ghPath,
                             double ttlSeconds, Now now);

    // The first of the usual places of gh for which `isExecutable` holds.
    static std::optional<std::string> findGh(const std::function<bool(const std::string&)>& isExecutable);

    void setOnChange(OnChange onChange) override;
    // Never waits for gh.
    std::optional<PullRequestBadge> badge(const std::string& cwd, const std::optional<std::string>& branch) override;
    // One lookup; none without running gh when the key is not allowed.
    boost::asio::awaitable<std::optional<PullRequestBadge>> refreshNow(std::string cwd,
                                                                       std::optional<std::string> branch);

    std::size_t inFlightCount() const;

private:
    using Key = std::pair<std::string, std::string>;  // cwd, branch
    struct Entry {
        std::optional<PullRequestBadge> badge;
        Date fetchedAt{};
    };

    std::optional<Key> key(const std::string& cwd, const std::optional<std::string>& branch) const;
    void spawnLookup(Key key, std::optional<Entry> seen);
    // The badge, and whether gh ran (and so cleared the in-flight mark).
    boost::asio::awaitable<std::pair<std::optional<PullRequestBadge>, bool>> refresh(std::string cwd,
                                                                                    std::optional<std::string> branch);

    boost::asio::any_io_executor executor_;
    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<GitHubLookups> lookups_;
    std::optional<std::string> ghPath_;
    double ttl_;
    Now now_;
    mutable std::mutex mutex_;
    std::map<Key, Entry> cache_;
    std::set<Key> inFlight_;
    OnChange onChange_;
};

}  // namespace nuvik::host
