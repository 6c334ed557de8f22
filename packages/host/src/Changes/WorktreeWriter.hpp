#pragma once
// The changes a client may make in a session's worktree: commit exactly the
// ticked files, and push the branch. Both refuse during conflicts or a half
// done operation and ask before touching a default branch; a commit refuses
// a file changed since the client saw it, is built in a private index so the
// user's own staging stays as it was, and git itself checks during the commit
// that the branch and the tree are the ones that were checked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Changes/WorktreeReader.hpp"

namespace nuvik::host {

class WorktreeWriter {
public:
    struct Ticked {
        std::string path;
        std::optional<std::string> version;  // absent: not compared
        bool operator==(const Ticked&) const = default;
    };
    struct PushTarget {
        std::string remote;
        std::string branch;  // on the remote
        bool setsUpstream = false;
        bool operator==(const PushTarget&) const = default;
    };

    static constexpr std::size_t maxMessageCharacters = 4'096;
    static constexpr std::size_t maxFiles = 300;
    static constexpr std::int64_t quotedPathCharacters = 80;

    // Commit files live in `temporaryFolder` (the per-user temporary folder).
    WorktreeWriter(WorktreeReader reader, std::filesystem::path temporaryFolder);

    // A wire error as it is; a time-out as such; anything else `fallback`.
    static WireError describe(const ChangesFailure& failure, const std::string& fallback);

    // Every failure is a wire error except those of the status read.
    boost::asio::awaitable<ChangesResult<void>> commit(std::string message, std::vector<Ticked> files,
                                                       bool confirmDefaultBranch) const;
    boost::asio::awaitable<ChangesResult<void>> push(bool confirmDefaultBranch) const;

    boost::asio::awaitable<ChangesResult<GitStatusParser::Status>> checkedStatus(bool confirmDefaultBranch,
                                                                                 std::string verb) const;
    boost::asio::awaitable<bool> isDefault(std::string name) const;
    ChangesResult<void> checkVersions(const std::vector<Ticked>& files) const;
    boost::asio::awaitable<std::optional<std::string>> config(std::string key) const;
    boost::asio::awaitable<ChangesResult<PushTarget>> pushTarget(std::string branch) const;

    // The scripts git runs during a commit: the reference-transaction guard
    // (which also hands on to the repository's own hook), the wrapper that
    // keeps every other repository hook working, and the tree check run as
    // the commit's editor.
    static std::string guardHook();
    static std::string passThroughHook(std::string_view name);
    static std::string treeCheck();

private:
    boost::asio::awaitable<ChangesResult<void>> commitStaged(const GitCommand& staged, std::string branch,
                                                             std::string message, std::vector<std::string> pathspec,
                                                             const std::filesystem::path& index) const;
    boost::asio::awaitable<void> resetCommitted(std::vector<std::string> pathspec) const;

    WorktreeReader reader_;
    std::filesystem::path temporaryFolder_;
};

}  // namespace nuvik::host
