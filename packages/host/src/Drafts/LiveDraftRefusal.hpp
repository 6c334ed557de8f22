#pragma once
// The fixed refusals of live typing. Every one says that nothing was typed.
#include <string_view>

#include "nuvik/wire/WireError.hpp"

namespace nuvik::host::LiveDraftRefusal {

inline WireError unsupported() {
    return WireError(WireErrorCode::notSupported, "This session does not take live typing.", true);
}
inline WireError waiting() {
    return WireError(WireErrorCode::refused, "The agent is waiting for an answer. Live typing resumes after it.", true);
}
inline WireError stale() { return WireError(WireErrorCode::stalePrompt, "The terminal or the draft changed.", true); }
inline WireError lostTrack() {
    return WireError(WireErrorCode::stalePrompt,
                     "Nuvik lost track of the text it typed in the terminal. Check the input line on the Mac, then "
                     "send again.",
                     true);
}
inline WireError otherDevice() {
    return WireError(WireErrorCode::refused, "Another device is typing in this session.", true);
}
inline WireError unknownDraft() { return WireError(WireErrorCode::stalePrompt, "Nuvik lost track of this draft.", true); }
inline WireError notTypeable() {
    return WireError(WireErrorCode::notSupported, "Live typing does not type that text.", true);
}
inline WireError rateLimited() {
    return WireError(WireErrorCode::rateLimited, "Live typing is going faster than the host types.", true);
}

}  // namespace nuvik::host::LiveDraftRefusal

namespace nuvik::host::LiveDraftAgents {

// Only these agents' prompts are known to take keystrokes as plain typing.
inline bool supports(std::string_view agent) { return agent == "claude" || agent == "codex"; }

}  // namespace nuvik::host::LiveDraftAgents
