#pragma once
// The pull request of a worktree's branch from `gh`, kept for a short time
// per worktree and branch; "no pull request" is kept too. Lookups stop at
// once when the host's GitHub switch is off.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Git/GitHubLookups.hpp"
#include "Process/CommandRunner.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik::host {

class PullRequestDetailCache {
public:
    using Now = std::function<Date()>;

    static constexpr std::chrono::seconds ghTimeout{8};
    static constexpr std::size_t maxOutputBytes = 262'144;
    static constexpr std::size_t maxEntries = 127;

    PullRequestDetailCache(boost::asio::any_io_executor executor, std::shared_ptr<CommandRunner> runner,
                           std::shared_ptr<GitHubLookups> lookups, std::string ghPath, double ttlSeconds,
                           Now now = {});

    // Never fails: every problem is "no pull request", and is kept as such.
    boost::asio::awaitable<std::optional<PullRequestDetail>> detail(std::string root, std::optional<std::string> branch);
    // Drops every answer for the worktree, so the next read asks gh again.
    boost::asio::awaitable<void> forget(std::string root);
    boost::asio::awaitable<std::size_t> entryCount();

    // The first of the usual places of gh that holds an executable file.
    static std::optional<std::string> findGh();

private:
    struct Entry {
        std::optional<PullRequestDetail> detail;
        Date fetchedAt{};
    };

    boost::asio::awaitable<std::optional<PullRequestDetail>> detailOnStrand(std::string root, std::string branch);
    Date currentDate() const;

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<CommandRunner> runner_;
    std::shared_ptr<GitHubLookups> lookups_;
    std::string ghPath_;
    double ttl_;
    Now now_;
    std::map<std::string, Entry> cache_;
};

}  // namespace nuvik::host
