#pragma once
// The outcomes of agents' tool calls as their transcripts record them, and the
// files a Codex patch touches.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Transcripts/TranscriptRecord.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

// Stores one image block's `source` for the session being read and gives the
// stored image's id, or nothing when the image is refused. Readers that keep
// no images pass an empty function.
using TranscriptImageCapture = std::function<std::optional<std::string>(const Json& source)>;

namespace ClaudeParsers {

// What one window of Claude Code records says about tool calls.
struct Results {
    std::set<std::string> toolUseIDs;              // calls made in the window
    std::map<std::string, ToolResult> results;     // by the call's id

    bool operator==(const Results&) const = default;
};

// A message or tool-result `content`: the text itself, or the texts of a list
// of blocks' "text" blocks joined by line feeds; nothing for anything else.
std::optional<std::string> plainText(const Json& content);

// Records in file order; a later result for the same call replaces an earlier
// one. Up to four images per result go through `capture`.
Results toolResults(std::span<const Json> records, bool includeSidechain, const TranscriptImageCapture& capture = {});
Results toolResults(std::span<const TranscriptRecord> records, bool includeSidechain,
                    const TranscriptImageCapture& capture = {});

}  // namespace ClaudeParsers

namespace CodexParsers {

// A message `content` or a tool `output`: the text itself, or the texts of
// its "text", "input_text" and "output_text" blocks joined by line feeds.
std::optional<std::string> messageText(const Json& value);

// One output item of a function, custom tool or local shell call, ended at
// `timestamp`.
ToolResult toolResult(const Json& item, std::optional<Date> timestamp);

// The files an apply_patch call adds, updates, deletes or moves to, in order
// of first mention, at most 32; nothing for any other call.
std::optional<std::vector<std::string>> patchTargets(const Json& item);

}  // namespace CodexParsers

}  // namespace nuvik::host
