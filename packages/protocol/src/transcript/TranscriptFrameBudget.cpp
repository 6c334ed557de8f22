#include "nuvik/transcript/TranscriptFrameBudget.hpp"

#include <algorithm>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::TranscriptFrameBudget {
namespace {

constexpr std::string_view ellipsis = "\u2026";
constexpr int maxPasses = 8;

std::size_t scalarLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string trimmed(std::string_view text, std::int64_t dropping) {
    // Measured and cut as the wire will carry it: ill-formed bytes as U+FFFD.
    const std::string valid = text::validUTF8(text);
    const std::int64_t target = static_cast<std::int64_t>(valid.size()) - dropping;
    const std::int64_t room = std::max<std::int64_t>(target - static_cast<std::int64_t>(ellipsis.size()), 0);
    std::size_t kept = 0;
    while (kept < valid.size()) {
        std::size_t next = kept + scalarLength(static_cast<unsigned char>(valid[kept]));
        if (static_cast<std::int64_t>(next) > room) break;
        kept = next;
    }
    std::string result = valid.substr(0, kept);
    result += ellipsis;
    return result;
}

std::optional<TranscriptEntry> fitted(TranscriptEntry entry, std::int64_t maxBytes) {
    std::int64_t size = encodedSize(entry);
    for (int pass = 0; pass < maxPasses && size > maxBytes; ++pass) {
        const std::int64_t overflow = size - maxBytes;
        const std::string* output =
            entry.toolResult && entry.toolResult->output ? &*entry.toolResult->output : nullptr;
        const std::size_t outputBytes = output ? output->size() : 0;
        if (!entry.text.empty() && entry.text.size() >= outputBytes) {
            entry.text = trimmed(entry.text, overflow);
        } else if (outputBytes == 0) {
            break;
        } else {
            entry.toolResult->output = trimmed(*output, overflow);
        }
        size = encodedSize(entry);
    }
    if (size > maxBytes) {
        entry.toolFilePaths.reset();
        entry.fileSizes.reset();
        entry.fileRefusals.reset();
        size = encodedSize(entry);
    }
    if (size > maxBytes) return std::nullopt;
    return entry;
}

}  // namespace nuvik::TranscriptFrameBudget
