#pragma once
// The prompts that a working Gemini agent (`agy`) shows queued above its
// input box, read from the screen's text, as transcript entries whose ids stay
// the same from one screen read to the next.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host::GeminiQueue {

// The queued texts, top row first; empty unless the screen shows the
// queue's whole shape (working line, rows, input box, footer).
std::vector<std::string> parse(std::string_view screen);
std::vector<TranscriptEntry> entries(const std::vector<std::string>& texts, std::optional<Date> timestamp);
// The queued entries the transcript's trailing user messages do not account for.
std::vector<TranscriptEntry> reconcile(const std::vector<TranscriptEntry>& queued,
                                       const std::vector<TranscriptEntry>& transcript);

// "gemini-queue:" and 16 hex digits of the position and text.
std::string entryID(std::size_t index, std::string_view text);

}  // namespace nuvik::host::GeminiQueue
