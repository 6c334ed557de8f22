#include "nuvik/diff/FileDiff.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM_OR_UNKNOWN(DiffLine::Kind)
NUVIK_WIRE_RECORD(DiffLine)
NUVIK_WIRE_RECORD(FileDiff)
NUVIK_WIRE_RECORD(BranchDiffFile)
NUVIK_WIRE_RECORD(BranchDiff)

BranchDiff::BranchDiff(std::string sessionId, std::optional<std::string> branch, std::string baseRef,
                       std::string mergeBase, std::int64_t commits, std::vector<BranchDiffFile> files,
                       std::optional<std::int64_t> totalFiles, bool truncated, Date capturedAt)
    : sessionId(std::move(sessionId)),
      branch(std::move(branch)),
      baseRef(std::move(baseRef)),
      mergeBase(std::move(mergeBase)),
      commits(commits),
      files(std::move(files)),
      totalFiles(totalFiles.value_or(static_cast<std::int64_t>(this->files.size()))),
      truncated(truncated),
      capturedAt(capturedAt) {}

std::int64_t BranchDiff::lineCount() const {
    std::int64_t count = 0;
    for (const auto& f : files) count += static_cast<std::int64_t>(f.lines.size());
    return count;
}

}  // namespace nuvik
