#pragma once
// What may travel in a hook request's header lines.
#include <string_view>

namespace nuvik::host::HeaderText {

// A control or format character (general categories Cc and Cf) anywhere in
// the text; text that is not valid UTF-8 counts as holding one.
bool hasControlCharacter(std::string_view text);
// An HTTP header name: one or more token characters.
bool isToken(std::string_view text);

}  // namespace nuvik::host::HeaderText
