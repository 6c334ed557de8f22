#include "nuvik/changes/WorktreeChanges.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(ChangedFile::Status)
NUVIK_WIRE_RECORD(ChangedFile)
NUVIK_WIRE_RECORD(CommitFile)
NUVIK_WIRE_RECORD(CommitSummary)
NUVIK_WIRE_RECORD(BranchComparison)
NUVIK_WIRE_RECORD(WorktreeChanges)

WorktreeChanges::WorktreeChanges(std::string sessionId, std::optional<std::string> branch,
                                 std::optional<BranchComparison> upstream, std::optional<BranchComparison> defaultBranch,
                                 bool isDefaultBranch, bool conflicted, std::optional<std::string> operation,
                                 std::vector<ChangedFile> files, std::optional<std::int64_t> totalFiles,
                                 std::optional<PullRequestDetail> pullRequest, std::optional<CommitSummary> head,
                                 Date capturedAt)
    : sessionId(std::move(sessionId)),
      branch(std::move(branch)),
      upstream(std::move(upstream)),
      defaultBranch(std::move(defaultBranch)),
      isDefaultBranch(isDefaultBranch),
      conflicted(conflicted),
      operation(std::move(operation)),
      files(std::move(files)),
      totalFiles(totalFiles.value_or(static_cast<std::int64_t>(this->files.size()))),
      pullRequest(std::move(pullRequest)),
      head(std::move(head)),
      capturedAt(capturedAt) {}

}  // namespace nuvik
