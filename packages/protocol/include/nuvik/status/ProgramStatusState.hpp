#pragma once
// The state words that programs in a terminal report about themselves, and
// how a report becomes a session row's state. No JSON form of their own.
#include <optional>
#include <string_view>

#include "nuvik/session/SessionState.hpp"

namespace nuvik {

enum class ProgramStatusState { idle, working, done, blocked, error, clear };

// Why a blocked program waits.
enum class ProgramStatusKind { permission, question, auth };

// The words: exact, case-sensitive; an unknown word gives none.
std::string_view rawValue(ProgramStatusState state);
std::optional<ProgramStatusState> parseRawValue(std::string_view word, ProgramStatusState*);
std::string_view rawValue(ProgramStatusKind kind);
std::optional<ProgramStatusKind> parseRawValue(std::string_view word, ProgramStatusKind*);

// "done" and "clear" read as idle: a report never makes a row done or
// unknown. The kind matters only for blocked (auth or none: input).
SessionState sessionState(ProgramStatusState state, std::optional<ProgramStatusKind> kind);

// clear 0, idle 1, done 2, error 3, working 4, blocked 5; higher is more urgent.
int urgency(ProgramStatusState state);

}  // namespace nuvik
