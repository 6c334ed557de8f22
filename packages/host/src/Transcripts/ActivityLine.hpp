#pragma once
// The one line a session row shows for what its agent did last: a tool call
// ("$ make test", "Editing main.cpp") or the first line of a reply. Shared by
// the transcript tail readers, the Gemini adapter and the hook events.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::ActivityLine {

// Characters, as WireLimits counts them.
inline constexpr std::int64_t maxCharacters = 120;

inline constexpr std::array<std::string_view, 7> shellTools{
    "Bash", "PowerShell", "shell", "exec_command", "local_shell", "local_shell_call", "run_command"};
inline constexpr std::array<std::string_view, 7> editTools{
    "Edit", "MultiEdit", "Write", "NotebookEdit", "apply_patch", "edit_file", "write_file"};

// A tool call by its name and summary (only the summary's first non-empty
// line counts), on one line of at most 120 characters.
std::string tool(std::string_view name, std::string_view summary);

// The first line of a reply that still says something once Markdown marks
// and link targets are gone, on one line of at most 120 characters; nothing
// when no line does.
std::optional<std::string> firstLine(std::string_view text);

}  // namespace nuvik::host::ActivityLine
