#pragma once
// Text rules shared by the sources that read terminal screens and type into
// terminals. Screen bytes and client text are untrusted: a screen is cut
// without splitting a character, and text from a client never carries
// control characters (so never a bracketed-paste end marker) into a terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nuvik/terminal/TerminalKey.hpp"

namespace nuvik::host::TerminalText {

inline constexpr std::string_view pasteStart = "\x1b[200~";
inline constexpr std::string_view pasteEnd = "\x1b[201~";
// Characters, as WireLimits counts them.
inline constexpr std::int64_t maxPasteCharacters = 32'768;

// At most `maxBytes` UTF-8 bytes of screen text: an incomplete character at
// the cut is dropped and ill-formed bytes become U+FFFD.
std::string screen(std::string_view bytes, std::int64_t maxBytes);

// Client text made safe to paste: no bracketed-paste markers, CR and CR LF
// become LF, other controls except TAB and LF are dropped, and the result is
// cut to 32,768 characters.
std::string pasteable(std::string_view text);

// True when the text is valid UTF-8 without a control character other than
// TAB and LF.
bool isPasteable(std::string_view text);

// The text between the bracketed-paste markers; nothing when it is not pasteable.
std::optional<std::string> bracketed(std::string_view text);

// The bytes that a key sends to a terminal.
std::string bytes(TerminalKey key);

}  // namespace nuvik::host::TerminalText
