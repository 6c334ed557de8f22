#pragma once
// Unified-diff text as classified, numbered lines: one file's diff and the
// whole branch against its base. Data only: the host keeps the limits.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/changes/WorktreeChanges.hpp"

namespace nuvik {

struct DiffLine {
    enum class Kind { context, added, removed, hunk, meta, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, context, added, removed, hunk, meta, unknown)

    Kind kind = Kind::unknown;
    // Without the marker for context, added and removed lines; whole otherwise.
    std::string text;
    std::optional<std::int64_t> oldLine;  // context and removed lines
    std::optional<std::int64_t> newLine;  // context and added lines
    bool operator==(const DiffLine&) const = default;
};
BOOST_DESCRIBE_STRUCT(DiffLine, (), (kind, text, oldLine, newLine))
NUVIK_WIRE_RAW_ENUM_CODABLE(DiffLine::Kind);
NUVIK_WIRE_CODABLE(DiffLine);

struct FileDiff {
    std::string sessionId;
    std::string path;
    std::vector<DiffLine> lines;
    bool truncated = false;  // lines were left out
    bool binary = false;     // git reported a binary difference; no hunks then
    bool operator==(const FileDiff&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileDiff, (), (sessionId, path, lines, truncated, binary))
NUVIK_WIRE_CODABLE(FileDiff);

struct BranchDiffFile {
    ChangedFile file;
    std::vector<DiffLine> lines;  // empty for binary files and beyond the line budget
    bool binary = false;

    const std::string& id() const { return file.path; }
    bool operator==(const BranchDiffFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(BranchDiffFile, (), (file, lines, binary))
NUVIK_WIRE_CODABLE(BranchDiffFile);

struct BranchDiff {
    std::string sessionId;
    std::optional<std::string> branch;  // absent on a detached HEAD
    std::string baseRef;
    std::string mergeBase;  // first 12 characters of the hash
    std::int64_t commits = 0;  // 0 when they could not be counted
    std::vector<BranchDiffFile> files;
    std::int64_t totalFiles = 0;  // before the list was cut
    bool truncated = false;
    Date capturedAt{};

    BranchDiff() = default;
    // Without totalFiles, the list is taken as whole.
    BranchDiff(std::string sessionId, std::optional<std::string> branch, std::string baseRef, std::string mergeBase,
               std::int64_t commits, std::vector<BranchDiffFile> files, std::optional<std::int64_t> totalFiles,
               bool truncated, Date capturedAt);

    // Lines over all files; what a frame that is too large gives up first.
    std::int64_t lineCount() const;
    bool operator==(const BranchDiff&) const = default;
};
BOOST_DESCRIBE_STRUCT(BranchDiff, (),
                      (sessionId, branch, baseRef, mergeBase, commits, files, totalFiles, truncated, capturedAt))
NUVIK_WIRE_CODABLE(BranchDiff);

}  // namespace nuvik
