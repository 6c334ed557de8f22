#include "Transcripts/TranscriptRecord.hpp"

#include "Files/JSONLines.hpp"

namespace nuvik::host {

std::vector<TranscriptRecord> TranscriptRecord::records(std::string_view bytes, std::uint64_t startingAt) {
    std::vector<TranscriptRecord> result;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t lineFeed = bytes.find('\n', start);
        const std::size_t end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed;
        const std::string_view piece = bytes.substr(start, end - start);
        const std::size_t position = start;
        start = end + 1;
        if (piece.empty()) continue;
        // One piece holds no line feed, so this yields its object or nothing;
        // the line reader also refuses values nested deep enough to exhaust the stack.
        auto objects = JSONLines::objects(piece, maxLineBytes);
        if (objects.empty()) continue;
        result.push_back(TranscriptRecord{std::move(objects.front()), startingAt + position, std::string(piece)});
    }
    return result;
}

}  // namespace nuvik::host
