#pragma once
// What the hook command writes into the agent's terminal for a hook event
// when asked to (NUVIK_HOOK_PROGRAM_STATUS=1): one program-status report, as
// if the agent had printed it, so terminals that read such reports show
// what the agent is doing.
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::HookProgramOutput {

inline constexpr std::size_t maximumPayloadBytes = 2'097'152;

// A tool call that asks the user rather than works.
bool isQuestionTool(std::string_view tool);

// The report sequence (ESC "]7501;" status ":app=" name ESC "\") of an event
// of "claude" or "codex"; none for other agents and for events that say
// nothing. `payload` is the hook's JSON body.
std::optional<std::string> status(std::string_view agent, std::string_view event, std::string_view payload);

// The report to write for one run of the hook command: none unless the body
// is this event's own (at most 2 MiB, a JSON object whose "hook_event_name"
// is `event`) and not a subagent's or child thread's, and the event says
// something.
std::optional<std::string> report(std::string_view agent, std::string_view event, std::string_view payload);

}  // namespace nuvik::host::HookProgramOutput
