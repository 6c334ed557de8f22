#include "Inbox/InboxRowComposer.hpp"

#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::InboxRowComposer {

std::string oneLine(std::string_view text, std::int64_t limit) {
    return WireLimits::truncate(text::collapsedWhiteSpace(text), limit);
}

std::optional<std::string> activityLine(const SessionState& state, const std::optional<PermissionRequest>& pending,
                                        const std::optional<std::string>& hookLine,
                                        const std::optional<std::string>& adapterLine) {
    if (std::holds_alternative<SessionStateWorking>(state)) {
        const auto& chosen = hookLine ? hookLine : adapterLine;
        if (!chosen) return std::nullopt;
        return oneLine(*chosen);
    }
    const auto* needsYou = std::get_if<SessionStateNeedsYou>(&state);
    if (!needsYou) return std::nullopt;
    std::string label;
    std::string detail;
    if (pending) {
        label = pending->kind == PermissionRequest::Kind::question ? "awaiting answer" : "awaiting permission";
        detail = oneLine(pending->summary);
    } else if (needsYou->reason == NeedsYouReason::permission) {
        label = "awaiting permission";
    } else if (needsYou->reason == NeedsYouReason::question) {
        label = "awaiting answer";
    } else {
        return std::nullopt;
    }
    std::string line = label;
    if (!detail.empty()) line += " \u00B7 " + detail;
    return oneLine(line);
}

}  // namespace nuvik::host::InboxRowComposer
