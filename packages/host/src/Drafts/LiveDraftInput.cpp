#include "Drafts/LiveDraftInput.hpp"

#include "Drafts/LiveDraftRefusal.hpp"
#include "Terminal/TerminalText.hpp"

namespace nuvik::host::LiveDraftInput {

std::int64_t scalarCount(std::string_view text) {
    std::int64_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::expected<std::string, WireError> bytes(const LiveDraftEdit& edit) {
    if (edit.deleteCount < 0 || edit.deleteCount > maxDeletes) return std::unexpected(LiveDraftRefusal::notTypeable());
    if (!TerminalText::isPasteable(edit.insert) || scalarCount(edit.insert) > maxInserts ||
        !LiveDraftText::isFullyMirrored(edit.insert))
        return std::unexpected(LiveDraftRefusal::notTypeable());
    std::string keys(static_cast<std::size_t>(edit.deleteCount), '\x7f');
    keys += edit.insert;
    return keys;
}

}  // namespace nuvik::host::LiveDraftInput
