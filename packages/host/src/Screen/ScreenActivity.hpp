#pragma once
// The working lines that agents draw near the bottom of their terminal: a
// spinner or bullet with a verb and details, Codex's "Working" bullet above
// its composer, Gemini's braille spinner above its input box. Each becomes
// one short activity text such as "Working · 12s". Pure functions over plain
// screen text; results are collapsed to one line and cut to 120 characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::ScreenActivity {

inline constexpr std::size_t maxActivityCharacters = 120;
// Every screen scan looks at this many lines from the bottom, and at this
// many characters of each.
inline constexpr std::size_t scanLines = 25;
inline constexpr std::size_t scanCharacters = 400;
// Gemini's input box is looked for among the lowest lines of the scan.
inline constexpr std::size_t inputBoxLines = 12;

// One line to its activity text.
std::optional<std::string> parse(std::string_view line);
// One line to the text of a Gemini spinner line: trimmed, not collapsed, not cut.
std::optional<std::string> geminiSpinnerText(std::string_view line);
// A screen to the activity text of its lowest status line.
std::optional<std::string> statusLine(std::string_view screen);
// A screen to the activity of a Codex working line above the Codex composer.
std::optional<std::string> codexWorkingLine(std::string_view screen);
// A screen to the text of a Gemini spinner line above the Gemini input box.
std::optional<std::string> geminiWorkingLine(std::string_view screen);

}  // namespace nuvik::host::ScreenActivity
