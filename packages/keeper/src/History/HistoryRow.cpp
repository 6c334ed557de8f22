#include "History/HistoryRow.hpp"

#include "ProgramStatus/Utf8.hpp"

namespace nuvik::keeper {

std::string renderPlainRow(std::span<const ScreenCell> cells) {
    std::string out;
    std::size_t kept = 0;  // length up to the last non-blank cell
    for (const ScreenCell& cell : cells) {
        if (cell.chars[0] == ScreenCell::continuationMarker) continue;
        if (cell.chars[0] == 0) {
            out.push_back(' ');
            continue;
        }
        for (char32_t c : cell.chars) {
            if (c == 0) break;
            const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
            utf8::append(out, scalar ? c : U'\uFFFD');
        }
        if (!(cell.chars[0] == U' ' && cell.chars[1] == 0)) kept = out.size();
    }
    out.resize(kept);
    return out;
}

bool containsControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<std::uint8_t>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace nuvik::keeper
