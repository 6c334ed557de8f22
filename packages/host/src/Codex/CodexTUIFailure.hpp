#pragma once
// Why an exchange with Codex's control socket gave nothing. Every failure
// ends the same way for the caller (no terminal interface is bound in that
// pass); the cases only tell a test or a log what went wrong.
#include <string_view>

namespace nuvik::host {

enum class CodexTUIFailure {
    // An answer of a shape the host does not accept.
    cannotParseResponse,
    // The server broke the dialogue: no upgrade, a wrong id, an error
    // member, answers that changed between two reads.
    badServerResponse,
    // The socket could not be reached, checked, read or written in time.
    transport,
};

std::string_view message(CodexTUIFailure failure);

}  // namespace nuvik::host
