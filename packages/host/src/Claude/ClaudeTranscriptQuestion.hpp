#pragma once
// Claude Code's question dialog, matched to its transcript: when the dialog
// on screen shows exactly the question of the pending "AskUserQuestion" call
// at the transcript's end, the question card comes from the transcript (whole
// labels, descriptions and the call's id) instead of the cut screen text.
#include <optional>
#include <string>

#include "Agents/AgentEnrichment.hpp"
#include "ScreenDialogs/ScreenDialog.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/permission/PermissionRequest.hpp"

namespace nuvik::host {

struct ClaudeTranscriptQuestion {
    static constexpr std::int64_t tailBytes = 262'144;

    // The "id" of the pending call's "tool_use" block.
    std::string callID;
    // Its id is the call id and its ask time 1970-01-01; the caller puts its own.
    PermissionRequest card;

    bool operator==(const ClaudeTranscriptQuestion&) const = default;

    // Nothing unless the transcript's last assistant record holds only that
    // call and the dialog shows its question, labels and descriptions. Reads
    // the transcript's tail on every call; never fails.
    static std::optional<ClaudeTranscriptQuestion> read(const std::optional<AgentEnrichment>& enrichment,
                                                        const ScreenDialog& dialog);
    // One assistant record against the dialog.
    static std::optional<ClaudeTranscriptQuestion> match(const Json& record, const std::string& session,
                                                         const ScreenDialog& dialog);
};

}  // namespace nuvik::host
