#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace nuvik::keeper {

// One cell of a screen row as the terminal emulator holds it (the shape of
// libvterm's VTermScreenCell): up to six code points, 0 in the first for an
// empty cell, and `continuationMarker` for the right half of a wide character.
struct ScreenCell {
    static constexpr char32_t continuationMarker = 0xFFFFFFFF;
    std::array<char32_t, 6> chars{};
    int width = 1;
};

// The plain text of one row: empty cells as blanks, trailing blanks dropped,
// code points that are not Unicode scalar values as U+FFFD. Control
// characters are kept so that the history can refuse the row.
std::string renderPlainRow(std::span<const ScreenCell> cells);

// True when the text holds a byte below 0x20, DEL, or a C1 control in UTF-8.
bool containsControl(std::string_view text);

}  // namespace nuvik::keeper
