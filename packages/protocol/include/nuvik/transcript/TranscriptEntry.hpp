#pragma once
// One message of an agent's conversation as a client reads it, and the
// outcome of one tool call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/wire/FilePreviewRefusal.hpp"

namespace nuvik {

struct ToolResult {
    // Caps applied by make(); decoding keeps whatever was sent.
    static constexpr std::size_t maxOutputScalars = 2048;
    static constexpr std::size_t maxImageIDs = 4;

    std::optional<bool> failed;
    std::optional<Date> endedAt;
    std::optional<std::string> output;
    std::vector<std::string> imageIDs;  // always written

    // Cuts the output to 2,048 Unicode scalars (the last one "…") and the
    // image identifiers to the first four.
    static ToolResult make(std::optional<bool> failed, std::optional<Date> endedAt, std::optional<std::string> output,
                           std::vector<std::string> imageIDs);

    bool operator==(const ToolResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ToolResult, (), (failed, endedAt, output, imageIDs))
NUVIK_WIRE_CODABLE(ToolResult);

struct TranscriptEntry {
    enum class Role { user, assistant, tool, system };
    BOOST_DESCRIBE_NESTED_ENUM(Role, user, assistant, tool, system)
    enum class Kind { compactionSummary, queued, peerMessage };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, compactionSummary, queued, peerMessage)

    std::string id;
    Role role = Role::user;
    std::string text;
    std::optional<std::vector<std::string>> toolFilePaths;
    std::optional<std::map<std::string, std::int64_t>> fileSizes;
    std::optional<std::map<std::string, FilePreviewRefusal>> fileRefusals;
    std::optional<ToolResult> toolResult;
    std::optional<std::vector<std::string>> userImageIDs;
    std::optional<std::string> toolName;
    std::optional<Date> timestamp;
    std::optional<std::int64_t> turnDurationMs;
    std::optional<Kind> kind;

    // The file fields, tool result and user images start absent; whoever has
    // them sets them afterwards.
    static TranscriptEntry make(std::string id, Role role, std::string text,
                                std::optional<std::string> toolName = std::nullopt,
                                std::optional<Date> timestamp = std::nullopt,
                                std::optional<std::int64_t> turnDurationMs = std::nullopt,
                                std::optional<Kind> kind = std::nullopt);

    bool operator==(const TranscriptEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(TranscriptEntry, (),
                      (id, role, text, toolFilePaths, fileSizes, fileRefusals, toolResult, userImageIDs, toolName,
                       timestamp, turnDurationMs, kind))
NUVIK_WIRE_RAW_ENUM_CODABLE(TranscriptEntry::Role);
NUVIK_WIRE_RAW_ENUM_CODABLE(TranscriptEntry::Kind);
NUVIK_WIRE_CODABLE(TranscriptEntry);

}  // namespace nuvik
