#include "nuvik/status/ProgramStatusState.hpp"

#include <array>
#include <utility>

namespace nuvik {
namespace {

constexpr std::array<std::pair<ProgramStatusState, std::string_view>, 6> stateWords{{
    {ProgramStatusState::idle, "idle"},
    {ProgramStatusState::working, "working"},
    {ProgramStatusState::done, "done"},
    {ProgramStatusState::blocked, "blocked"},
    {ProgramStatusState::error, "error"},
    {ProgramStatusState::clear, "clear"},
}};

constexpr std::array<std::pair<ProgramStatusKind, std::string_view>, 3> kindWords{{
    {ProgramStatusKind::permission, "permission"},
    {ProgramStatusKind::question, "question"},
    {ProgramStatusKind::auth, "auth"},
}};

template <class E, std::size_t N>
std::string_view wordOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [e, word] : table)
        if (e == value) return word;
    return {};
}

template <class E, std::size_t N>
std::optional<E> caseOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view word) {
    for (const auto& [e, w] : table)
        if (w == word) return e;
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(ProgramStatusState state) { return wordOf(stateWords, state); }
std::optional<ProgramStatusState> parseRawValue(std::string_view word, ProgramStatusState*) {
    return caseOf(stateWords, word);
}
std::string_view rawValue(ProgramStatusKind kind) { return wordOf(kindWords, kind); }
std::optional<ProgramStatusKind> parseRawValue(std::string_view word, ProgramStatusKind*) {
    return caseOf(kindWords, word);
}

SessionState sessionState(ProgramStatusState state, std::optional<ProgramStatusKind> kind) {
    switch (state) {
        case ProgramStatusState::working: return SessionState::working();
        case ProgramStatusState::error: return SessionState::failed();
        case ProgramStatusState::blocked:
            if (kind == ProgramStatusKind::permission) return SessionState::needsYou(NeedsYouReason::permission);
            if (kind == ProgramStatusKind::question) return SessionState::needsYou(NeedsYouReason::question);
            return SessionState::needsYou(NeedsYouReason::input);
        case ProgramStatusState::idle:
        case ProgramStatusState::done:
        case ProgramStatusState::clear: return SessionState::idle();
    }
    return SessionState::idle();
}

int urgency(ProgramStatusState state) {
    switch (state) {
        case ProgramStatusState::clear: return 0;
        case ProgramStatusState::idle: return 1;
        case ProgramStatusState::done: return 2;
        case ProgramStatusState::error: return 3;
        case ProgramStatusState::working: return 4;
        case ProgramStatusState::blocked: return 5;
    }
    return 0;
}

}  // namespace nuvik
