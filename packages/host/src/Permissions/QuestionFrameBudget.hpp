#pragma once
// Keeps question prompts from crowding the wire: each prompt stays under its
// own budget, and a session list that would not fit one snapshot frame has its
// costliest question prompts reduced to a placeholder that points to the
// terminal. Tool-use prompts are never reduced here.
#include <cstddef>
#include <map>
#include <string>

#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

namespace QuestionFrameBudget {
// Largest wire encoding of one question prompt that stays whole.
inline constexpr std::size_t perQuestionBytes = 65'536;
inline constexpr std::string_view reducedSummary = "Question pending";
inline constexpr std::string_view reducedDetail = "Read and answer the question in the terminal on the Mac.";
}  // namespace QuestionFrameBudget

// A question kind, or the question tool whatever its kind.
bool isQuestionPrompt(const PermissionRequest& request);

// The placeholder of a question prompt: same id, kind, tool and time, no
// question card, choices, refusal or evidence.
PermissionRequest reducedQuestion(const PermissionRequest& request);

// The request itself, or its reduced form when it is a question prompt whose
// encoding is over the budget or cannot be encoded.
PermissionRequest withinQuestionBudget(const PermissionRequest& request);

// Reduces the question prompts that save the most bytes until the estimated
// snapshot of `rows` fits one frame, or no candidate is left.
void fitQuestions(std::map<std::string, SessionSummary>& rows);

}  // namespace nuvik::host
