#pragma once
// `nuvik-host automations list|status|add|enable|disable|delete|run-now`:
// through the running host when one answers, else on the store file itself.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Automations/AutomationAction.hpp"
#include "Automations/AutomationCLIMessages.hpp"
#include "CommandLine/Command.hpp"
#include "Platform/PlatformProcess.hpp"
#include "nuvik/automation/AutomationsSnapshot.hpp"

namespace nuvik::host::NuvikCommandLine {

inline constexpr int automationTimeoutSeconds = 3;
inline constexpr int automationRunNowTimeoutSeconds = 30;

// The whole argument list, "automations" included.
std::expected<AutomationAction, ParseError> parseAutomationAction(const std::vector<std::string>& arguments);
std::expected<Command, ParseError> parseAutomations(const std::vector<std::string>& arguments);

AutomationCLIRequest automationRequest(const AutomationAction& action);

struct AutomationOutput {
    std::function<void(std::string_view bytes)> write;         // standard output, as given
    std::function<void(std::string_view message)> printError;  // one diagnostic line
};

// The exit status (0, or 1 after printing why), or the text of an error the
// caller reports.
std::expected<int, std::string> runAutomations(const AutomationAction& action, const Environment& environment,
                                               const AutomationOutput& output);

// "Quota guard: ..." and the rules as tab-separated lines.
std::string formatSnapshot(const AutomationsSnapshot& snapshot);

}  // namespace nuvik::host::NuvikCommandLine
