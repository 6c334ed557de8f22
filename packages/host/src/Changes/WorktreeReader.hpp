#pragma once
// The read-only git queries of one worktree: its change list, one file's
// diff, the default branch, an operation left half done, the latest commit,
// comparisons, and the diff of the branch against its base. Every run takes
// no optional locks; reads that only enrich a result turn failures into
// absent values.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Changes/BranchDiffParser.hpp"
#include "Changes/GitCommand.hpp"
#include "Changes/GitDiffParser.hpp"
#include "Changes/GitStatusParser.hpp"
#include "nuvik/changes/WorktreeChanges.hpp"
#include "nuvik/diff/FileDiff.hpp"

namespace nuvik::host {

class WorktreeReader {
public:
    struct DefaultBranch {
        std::string name;  // main
        std::string ref;   // origin/main or main
        bool operator==(const DefaultBranch&) const = default;
    };
    struct Base {
        std::string display;  // shown as the record's baseRef
        std::string ref;      // the full reference given to git
        bool operator==(const Base&) const = default;
    };
    using LineCounts = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

    static constexpr std::int64_t maxSubjectCharacters = 200;

    explicit WorktreeReader(GitCommand git) : git_(std::move(git)) {}

    static const std::set<std::string, std::less<>>& protectedBranches();

    boost::asio::awaitable<ChangesResult<GitStatusParser::Status>> status() const;
    boost::asio::awaitable<ChangesResult<WorktreeChanges>> changes(std::string sessionId, Date now) const;
    boost::asio::awaitable<ChangesResult<GitDiffParser::Result>> diff(ChangedFile file, bool unborn) const;
    boost::asio::awaitable<std::optional<DefaultBranch>> defaultBranchRef() const;
    boost::asio::awaitable<std::optional<std::string>> operationInProgress() const;
    boost::asio::awaitable<std::optional<CommitSummary>> latestCommit(bool unborn) const;
    boost::asio::awaitable<std::optional<BranchComparison>> compare(std::string ref) const;

    // The branch against its base since they parted, commits only.
    boost::asio::awaitable<ChangesResult<BranchDiff>> branchDiff(std::string sessionId, GitStatusParser::Status status,
                                                                 std::optional<std::string> pullRequestBase,
                                                                 Date now) const;
    boost::asio::awaitable<std::optional<Base>> branchBase(std::optional<std::string> pullRequestBase,
                                                           std::optional<DefaultBranch> defaultRef) const;
    boost::asio::awaitable<ChangesResult<std::string>> mergeBase(std::string ref) const;
    boost::asio::awaitable<std::int64_t> commitCount(std::string range) const;
    boost::asio::awaitable<bool> exists(std::string ref) const;
    // One BranchDiffFile per file, sharing one line budget. Sections are
    // matched to files by the paths of their headers, so a file with two
    // sections (a type change) never shifts the later files' diffs; position
    // is the fallback for a header that cannot be read.
    static void fill(BranchDiff& diff, const std::vector<ChangedFile>& files,
                     const std::vector<BranchDiffParser::Section>& sections);

    const GitCommand& git() const { return git_; }

private:
    boost::asio::awaitable<LineCounts> lineCounts(bool unborn) const;
    boost::asio::awaitable<ChangesResult<CommandResult>> read(std::vector<std::string> arguments,
                                                             GitCommand::Options options = {}) const;

    GitCommand git_;
};

}  // namespace nuvik::host
