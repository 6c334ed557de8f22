#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "nuvik/automation/AutomationLimits.hpp"
#include "nuvik/automation/AutomationSafety.hpp"
#include "nuvik/automation/AutomationsSnapshot.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

std::string AutomationValidationError::message() const {
    switch (kind) {
        case Kind::invalidTrigger:
        case Kind::invalidPrompt: return text;
        case Kind::invalidRuleID: return "Rule ID must be 1\u2013128 chars using letters, numbers, '.', '_' or '-'.";
        case Kind::invalidName: return "Rule name must be a single line of 1\u2013120 characters.";
        case Kind::invalidRepoPath: return "Repository path must be an absolute path without control chars or traversal.";
        case Kind::invalidQuotaCeiling: return "Weekly quota pause ceiling must be between 1% and 95%.";
        case Kind::invalidInboxGroup: return "Inbox group must be a single line of 1\u201380 characters.";
        case Kind::tooManyRules: return fmt::format("At most {} automation rules are allowed.", AutomationLimits::maxRules);
        case Kind::duplicateRuleID: return "Each automation rule must have a unique ID.";
    }
    return {};
}

namespace AutomationSafety {
namespace {

using Kind = AutomationValidationError::Kind;

constexpr std::size_t maxInboxGroupCharacters = 80;
constexpr std::size_t maxRepoPathCharacters = 1024;
constexpr std::size_t maxSessionIDCharacters = 256;

const std::string customNeedsPrompt = "Custom automations require a prompt.";

// Cc and Cf (zero-width joiners and bidirectional marks too), and the line
// breaks U+2028 and U+2029, which are neither.
bool hasControlOrLineBreak(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        UChar32 c = s.char32At(i);
        auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || c == 0x2028 || c == 0x2029) return true;
    }
    return false;
}

bool isRuleIDSyntax(std::string_view id) {
    auto alphanumeric = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (id.empty() || !alphanumeric(id.front())) return false;
    for (char c : id.substr(1))
        if (!alphanumeric(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::expected<AutomationTrigger, AutomationValidationError> validatedTrigger(const AutomationTrigger& trigger,
                                                                             const std::string& repoPath) {
    using Result = std::expected<AutomationTrigger, AutomationValidationError>;
    auto watched = [&](const std::string& path, auto rebuild) -> Result {
        auto normalized = normalizeRepoPath(path);
        if (!normalized) return std::unexpected(AutomationValidationError::of(Kind::invalidRepoPath));
        if (!text::canonicallyEquivalent(*normalized, repoPath))
            return std::unexpected(AutomationValidationError::invalidTrigger(
                "Watcher repository path must match the rule's repository path."));
        return rebuild(std::move(*normalized));
    };
    if (auto* interval = std::get_if<AutomationTriggerIntervalMinutes>(&trigger)) {
        if (interval->_0 < AutomationLimits::minIntervalMinutes || interval->_0 > AutomationLimits::maxIntervalMinutes)
            return std::unexpected(AutomationValidationError::invalidTrigger(
                fmt::format("Interval must be {}\u201310080 minutes.", AutomationLimits::minIntervalMinutes)));
        return trigger;
    }
    if (auto* daily = std::get_if<AutomationTriggerDailyAt>(&trigger)) {
        if (daily->hour < 0 || daily->hour > 23 || daily->minute < 0 || daily->minute > 59)
            return std::unexpected(AutomationValidationError::invalidTrigger(
                "Daily schedule requires hour 0\u201323 and minute 0\u201359."));
        return trigger;
    }
    if (auto* review = std::get_if<AutomationTriggerPrReviewComments>(&trigger))
        return watched(review->repoPath,
                       [](std::string p) { return AutomationTrigger(AutomationTriggerPrReviewComments{std::move(p)}); });
    const auto& ci = std::get<AutomationTriggerCiFailure>(trigger);
    return watched(ci.repoPath, [](std::string p) { return AutomationTrigger(AutomationTriggerCiFailure{std::move(p)}); });
}

std::expected<std::optional<std::string>, AutomationValidationError> validatedCustomPrompt(
    const std::optional<std::string>& prompt, AutomationTemplate template_) {
    const bool custom = template_ == AutomationTemplate::custom;
    if (!prompt) {
        if (custom) return std::unexpected(AutomationValidationError::invalidPrompt(customNeedsPrompt));
        return std::nullopt;
    }
    // Judged before cleaning: a prompt the user wrote too long is refused even
    // when cleaning would have shortened it.
    if (text::graphemeCount(*prompt) > static_cast<std::size_t>(AutomationLimits::maxPromptCharacters))
        return std::unexpected(AutomationValidationError::invalidPrompt(
            fmt::format("Prompt must be at most {} characters.", AutomationLimits::maxPromptCharacters)));
    std::string cleaned = sanitizeUntrustedText(*prompt, AutomationLimits::maxPromptCharacters);
    if (!cleaned.empty()) return cleaned;
    if (custom) return std::unexpected(AutomationValidationError::invalidPrompt(customNeedsPrompt));
    return std::nullopt;
}

}  // namespace

bool isValidSingleLine(std::string_view text, std::size_t maxCharacters) {
    std::string trimmed = text::trimmedWhiteSpace(text);
    return !trimmed.empty() && text::graphemeCount(trimmed) <= maxCharacters && !hasControlOrLineBreak(trimmed);
}

std::optional<std::string> normalizeRepoPath(std::string_view path) {
    std::string trimmed = text::trimmedWhiteSpace(path);
    if (!trimmed.starts_with('/') || text::graphemeCount(trimmed) > maxRepoPathCharacters) return std::nullopt;
    if (hasControlOrLineBreak(trimmed)) return std::nullopt;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed == "/") return std::nullopt;
    std::size_t start = 0;
    while (start < trimmed.size()) {
        std::size_t slash = trimmed.find('/', start);
        if (slash == std::string::npos) slash = trimmed.size();
        std::string_view piece(trimmed.data() + start, slash - start);
        if (piece == "." || piece == "..") return std::nullopt;
        start = slash + 1;
    }
    return trimmed;
}

std::expected<AutomationRule, AutomationValidationError> validatedRule(const AutomationRule& rule) {
    auto refuse = [](Kind kind) { return std::unexpected(AutomationValidationError::of(kind)); };

    std::string id = text::trimmedWhiteSpace(rule.id);
    if (id.empty() || text::graphemeCount(id) > static_cast<std::size_t>(AutomationLimits::maxRuleIDCharacters) ||
        !isRuleIDSyntax(id))
        return refuse(Kind::invalidRuleID);
    if (!isValidSingleLine(rule.name, static_cast<std::size_t>(AutomationLimits::maxNameCharacters)))
        return refuse(Kind::invalidName);
    auto repoPath = normalizeRepoPath(rule.repoPath);
    if (!repoPath) return refuse(Kind::invalidRepoPath);
    auto trigger = validatedTrigger(rule.trigger, *repoPath);
    if (!trigger) return std::unexpected(trigger.error());
    if (rule.weeklyQuotaPausePercent < AutomationLimits::minWeeklyQuotaPausePercent ||
        rule.weeklyQuotaPausePercent > AutomationLimits::maxWeeklyQuotaPausePercent)
        return refuse(Kind::invalidQuotaCeiling);
    if (!isValidSingleLine(rule.inboxGroup, maxInboxGroupCharacters)) return refuse(Kind::invalidInboxGroup);
    auto prompt = validatedCustomPrompt(rule.customPrompt, rule.template_);
    if (!prompt) return std::unexpected(prompt.error());

    AutomationRule out = rule;
    out.id = std::move(id);
    out.name = text::trimmedWhiteSpace(rule.name);
    out.repoPath = std::move(*repoPath);
    out.trigger = std::move(*trigger);
    out.inboxGroup = text::trimmedWhiteSpace(rule.inboxGroup);
    out.customPrompt = std::move(*prompt);
    return out;
}

}  // namespace AutomationSafety

std::expected<AutomationsSnapshot, AutomationValidationError> AutomationsSnapshot::validated() const {
    using Kind = AutomationValidationError::Kind;
    if (rules.size() > static_cast<std::size_t>(AutomationLimits::maxRules))
        return std::unexpected(AutomationValidationError::of(Kind::tooManyRules));

    AutomationsSnapshot out;
    std::set<std::string> seen;
    for (const auto& rule : rules) {
        auto valid = AutomationSafety::validatedRule(rule);
        if (!valid) return std::unexpected(valid.error());
        if (!seen.insert(text::canonicalComposed(valid->id)).second)
            return std::unexpected(AutomationValidationError::of(Kind::duplicateRuleID));
        out.rules.push_back(std::move(*valid));
    }

    const std::size_t keptRuns = std::min(recentRuns.size(), static_cast<std::size_t>(AutomationLimits::maxRecentRuns));
    for (std::size_t i = 0; i < keptRuns; ++i) {
        AutomationRunRecord run = recentRuns[i];
        const auto idLimit = static_cast<std::size_t>(AutomationLimits::maxRuleIDCharacters);
        run.id = text::prefixGraphemes(run.id, idLimit);
        run.ruleId = text::prefixGraphemes(run.ruleId, idLimit);
        if (run.sessionId) run.sessionId = text::prefixGraphemes(*run.sessionId, AutomationSafety::maxSessionIDCharacters);
        if (run.worktreeBranch)
            run.worktreeBranch =
                text::prefixGraphemes(*run.worktreeBranch, static_cast<std::size_t>(AutomationLimits::maxBranchBytes));
        run.summary = AutomationSafety::sanitizeUntrustedText(
            run.summary, static_cast<std::size_t>(AutomationLimits::maxSummaryCharacters));
        out.recentRuns.push_back(std::move(run));
    }

    out.quotaGuardPaused = quotaGuardPaused;
    if (weeklyPercentUsed && std::isfinite(*weeklyPercentUsed)) {
        const double used = *weeklyPercentUsed;
        out.weeklyPercentUsed = used <= 0 ? 0.0 : std::min(used, 100.0);
    }
    return out;
}

}  // namespace nuvik
