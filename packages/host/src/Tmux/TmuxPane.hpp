#pragma once
// One pane of a tmux server, as its pane listing describes it.
#include <cstdint>
#include <optional>
#include <string>

namespace nuvik::host {

struct TmuxPane {
    // "%" and digits; unique within one tmux server.
    std::string paneId;
    // The pane's first process, as a rule its shell.
    std::int32_t pid = 0;
    std::string session;
    std::string windowIndex;
    std::string paneIndex;
    // Cells; absent when tmux printed something other than a whole number.
    std::optional<std::int64_t> columns;
    std::optional<std::int64_t> rows;
    // At least one client is attached to the pane's session.
    bool attached = false;
    std::optional<std::string> currentPath;
    // At most 200 characters, blanks kept; absent when blank.
    std::optional<std::string> title;

    bool operator==(const TmuxPane&) const = default;
};

}  // namespace nuvik::host
