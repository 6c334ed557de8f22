#pragma once
// The one reason an automation rule or snapshot was refused; `message()` is
// shown to the user unchanged.
#include <string>

namespace nuvik {

struct AutomationValidationError {
    enum class Kind {
        invalidTrigger,  // carries its message
        invalidPrompt,   // carries its message
        invalidRuleID,
        invalidName,
        invalidRepoPath,
        invalidQuotaCeiling,
        invalidInboxGroup,
        tooManyRules,
        duplicateRuleID,
    };
    Kind kind;
    std::string text;  // only for invalidTrigger and invalidPrompt

    static AutomationValidationError invalidTrigger(std::string message) { return {Kind::invalidTrigger, std::move(message)}; }
    static AutomationValidationError invalidPrompt(std::string message) { return {Kind::invalidPrompt, std::move(message)}; }
    static AutomationValidationError of(Kind kind) { return {kind, {}}; }

    std::string message() const;
    bool operator==(const AutomationValidationError&) const = default;
};

}  // namespace nuvik
