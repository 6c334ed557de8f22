#pragma once
// Reads an `agy` command line: whether it runs an interactive session, and
// the conversation, model and effort it names.
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host {

namespace GeminiParsers {

struct CommandFlags {
    bool isInteractive = false;
    // Lower-case UUID of the conversation it resumes.
    std::optional<std::string> resumedConversationID;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    bool operator==(const CommandFlags&) const = default;
};

// Not interactive (and no flags) for anything but an interactive `agy` run.
CommandFlags commandFlags(std::string_view commandLine);
bool isInteractive(std::string_view commandLine);

}  // namespace GeminiParsers

}  // namespace nuvik::host
