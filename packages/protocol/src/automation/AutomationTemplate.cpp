#include "nuvik/automation/AutomationTemplate.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(AutomationTemplate)

std::string_view title(AutomationTemplate value) {
    switch (value) {
        case AutomationTemplate::prReview: return "PR Review";
        case AutomationTemplate::bugReproduction: return "Bug Reproduction";
        case AutomationTemplate::dailyDigest: return "Daily Digest";
        case AutomationTemplate::custom: return "Custom";
    }
    return {};
}

std::string_view summary(AutomationTemplate value) {
    switch (value) {
        case AutomationTemplate::prReview:
            return "Inspect recent pull request feedback and draft focused follow-up fixes.";
        case AutomationTemplate::bugReproduction:
            return "Reproduce a failing test or issue in isolation and propose a minimal fix.";
        case AutomationTemplate::dailyDigest:
            return "Summarize recent repository activity and test health without altering main.";
        case AutomationTemplate::custom: return "Run your own prompt inside a fresh isolated worktree and branch.";
    }
    return {};
}

std::string_view defaultPrompt(AutomationTemplate value) {
    switch (value) {
        case AutomationTemplate::prReview:
            return "Review the latest pull request feedback and diff. Summarize findings, run focused tests, and "
                   "prepare a minimal fix on this isolated branch if appropriate.";
        case AutomationTemplate::bugReproduction:
            return "Investigate the failure or bug context below, write a minimal failing reproduction test first, "
                   "and implement a focused fix on this isolated branch.";
        case AutomationTemplate::dailyDigest:
            return "Produce a concise daily repository digest covering recent commits, failing checks, and "
                   "actionable next steps. Leave the working tree clean unless a draft PR is explicitly requested.";
        case AutomationTemplate::custom: return "";
    }
    return {};
}

}  // namespace nuvik
