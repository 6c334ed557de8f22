#pragma once
// The git state of one session's worktree as a client sees it, and the files
// a client ticks for a commit. Data only: whoever fills them keeps the limits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/repos/PullRequestBadge.hpp"

namespace nuvik {

struct ChangedFile {
    enum class Status { modified, added, deleted, renamed, copied, typeChanged, untracked, conflicted, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(Status, modified, added, deleted, renamed, copied, typeChanged, untracked, conflicted,
                               unknown)

    std::string path;                         // the new path of a rename or copy
    std::optional<std::string> originalPath;  // the path before a rename or copy
    Status status = Status::unknown;
    bool staged = false;
    std::optional<std::int64_t> additions;
    std::optional<std::int64_t> deletions;
    std::optional<std::string> version;  // stamp a commit hands back in CommitFile

    const std::string& id() const { return path; }
    bool operator==(const ChangedFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(ChangedFile, (), (path, originalPath, status, staged, additions, deletions, version))
NUVIK_WIRE_RAW_ENUM_CODABLE(ChangedFile::Status);
NUVIK_WIRE_CODABLE(ChangedFile);

struct CommitFile {
    std::string path;
    std::string version;  // the ChangedFile.version the client saw
    bool operator==(const CommitFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(CommitFile, (), (path, version))
NUVIK_WIRE_CODABLE(CommitFile);

struct CommitSummary {
    std::string hash;  // abbreviated, as git prints it
    std::string subject;
    bool operator==(const CommitSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(CommitSummary, (), (hash, subject))
NUVIK_WIRE_CODABLE(CommitSummary);

struct BranchComparison {
    std::string ref;
    std::int64_t ahead = 0;   // commits of the branch the ref lacks
    std::int64_t behind = 0;  // commits of the ref the branch lacks
    bool operator==(const BranchComparison&) const = default;
};
BOOST_DESCRIBE_STRUCT(BranchComparison, (), (ref, ahead, behind))
NUVIK_WIRE_CODABLE(BranchComparison);

struct WorktreeChanges {
    std::string sessionId;
    std::optional<std::string> branch;  // absent on a detached HEAD
    std::optional<BranchComparison> upstream;
    std::optional<BranchComparison> defaultBranch;
    bool isDefaultBranch = false;
    bool conflicted = false;  // over all changed files, also those cut from `files`
    std::optional<std::string> operation;  // "merge", "rebase", "cherry-pick" or "revert"
    std::vector<ChangedFile> files;
    std::int64_t totalFiles = 0;  // before the list was cut
    std::optional<PullRequestDetail> pullRequest;
    std::optional<CommitSummary> head;
    Date capturedAt{};

    WorktreeChanges() = default;
    // Without totalFiles, the list is taken as whole.
    WorktreeChanges(std::string sessionId, std::optional<std::string> branch, std::optional<BranchComparison> upstream,
                    std::optional<BranchComparison> defaultBranch, bool isDefaultBranch, bool conflicted,
                    std::optional<std::string> operation, std::vector<ChangedFile> files,
                    std::optional<std::int64_t> totalFiles, std::optional<PullRequestDetail> pullRequest,
                    std::optional<CommitSummary> head, Date capturedAt);

    // The host refuses commits and pushes while a conflict or a git operation is open.
    bool blocksWrites() const { return conflicted || operation.has_value(); }
    bool operator==(const WorktreeChanges&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorktreeChanges, (),
                      (sessionId, branch, upstream, defaultBranch, isDefaultBranch, conflicted, operation, files,
                       totalFiles, pullRequest, head, capturedAt))
NUVIK_WIRE_CODABLE(WorktreeChanges);

}  // namespace nuvik
