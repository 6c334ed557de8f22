#include "nuvik/transcript/TranscriptEntry.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {
namespace {

// Byte offset just past the first `count` scalars of valid UTF-8, or npos
// when the text has no more than `count` scalars.
std::size_t offsetAfterScalars(std::string_view text, std::size_t count) {
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (scalars == count) return i;
        ++scalars;
    }
    return std::string_view::npos;
}

}  // namespace

NUVIK_WIRE_RECORD(ToolResult)
NUVIK_WIRE_RAW_ENUM(TranscriptEntry::Role)
NUVIK_WIRE_RAW_ENUM(TranscriptEntry::Kind)
NUVIK_WIRE_RECORD(TranscriptEntry)

ToolResult ToolResult::make(std::optional<bool> failed, std::optional<Date> endedAt, std::optional<std::string> output,
                            std::vector<std::string> imageIDs) {
    if (output) {
        // Scalars are counted on the text as it will be written, so an
        // ill-formed byte counts as the one U+FFFD it becomes.
        std::string valid = coding::validUTF8(*output);
        if (offsetAfterScalars(valid, maxOutputScalars) != std::string_view::npos) {
            valid.resize(offsetAfterScalars(valid, maxOutputScalars - 1));
            valid += "\u2026";
            *output = std::move(valid);
        }
    }
    if (imageIDs.size() > maxImageIDs) imageIDs.resize(maxImageIDs);
    return ToolResult{failed, endedAt, std::move(output), std::move(imageIDs)};
}

TranscriptEntry TranscriptEntry::make(std::string id, Role role, std::string text, std::optional<std::string> toolName,
                                      std::optional<Date> timestamp, std::optional<std::int64_t> turnDurationMs,
                                      std::optional<Kind> kind) {
    TranscriptEntry entry;
    entry.id = std::move(id);
    entry.role = role;
    entry.text = std::move(text);
    entry.toolName = std::move(toolName);
    entry.timestamp = timestamp;
    entry.turnDurationMs = turnDurationMs;
    entry.kind = kind;
    return entry;
}

}  // namespace nuvik
