#include "Screen/TerminalSummary.hpp"

#include <utility>
#include <variant>

#include "Git/WorktreeResolver.hpp"
#include "Screen/ScreenActivity.hpp"
#include "Screen/ScreenText.hpp"
#include "nuvik/session/InboxRow.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/transcript/SessionSummary+Subagents.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace {

bool isUnknown(const SessionState& state) { return std::holds_alternative<SessionStateUnknown>(state); }
bool isWorking(const SessionState& state) { return std::holds_alternative<SessionStateWorking>(state); }

// Codex tells its state on screen only while its own files say nothing.
bool readsCodexScreen(const TerminalSummary& s) {
    return s.agent == AgentKind::codex && (!s.enrichment || isUnknown(s.enrichment->state));
}

bool readsGeminiScreen(const TerminalSummary& s) {
    return s.agent == AgentKind::gemini &&
           (!s.enrichment || isUnknown(s.enrichment->state) || !s.enrichment->transcriptPath);
}

// A terminal's own title, or else where it works, or else the source's name for it.
std::string paneText(const TerminalSummary& s) {
    if (s.paneTitle) {
        std::string title = WireLimits::truncate(ScreenText::collapsed(*s.paneTitle), TerminalSummary::maxTitleCharacters);
        if (!title.empty()) return title;
    }
    if (s.cwd) return TerminalSummary::lastPathComponent(*s.cwd);
    return s.placeholder;
}

// Runs on the caller's executor; the summary is a copy, so the row can be
// built after the caller's value is gone.
boost::asio::awaitable<SessionSummary> build(TerminalSummary s, WorktreeResolver& worktrees,
                                             std::optional<std::string> screen, Date now) {
    std::optional<std::string> repoRoot;
    std::optional<std::string> branch;
    if (s.cwd && s.cwd->starts_with('/')) {
        auto rootLookup = worktrees.repoRoot(*s.cwd);
        repoRoot = co_await std::move(rootLookup);
        if (repoRoot) {
            auto branchLookup = worktrees.branch(*s.cwd);
            branch = co_await std::move(branchLookup);
        }
    }

    SessionCapabilities capabilities = s.capabilities;
    const AgentEnrichment* enrichment = s.enrichment ? &*s.enrichment : nullptr;
    if (enrichment && enrichment->transcriptPath) capabilities.insert(SessionCapabilities::readTranscript);

    std::optional<std::string> screenLine;
    if (screen) {
        if (readsCodexScreen(s))
            screenLine = ScreenActivity::codexWorkingLine(*screen);
        else if (readsGeminiScreen(s))
            screenLine = ScreenActivity::geminiWorkingLine(*screen);
    }

    std::optional<std::string> activity;
    if (enrichment && enrichment->activityLine)
        activity = enrichment->activityLine;
    else if (screenLine)
        activity = screenLine;
    else if (enrichment && isWorking(enrichment->state) && screen)
        activity = ScreenActivity::statusLine(*screen);

    std::string title = enrichment && enrichment->title
                            ? *enrichment->title
                            : nuvik::text::prefixGraphemes(paneText(s), TerminalSummary::maxTitleCharacters);
    const std::string agentName = s.agent ? std::string(rawValue(*s.agent)) : std::string("shell");

    SessionState state = screenLine ? SessionState::working()
                         : enrichment ? enrichment->state
                         : s.agent    ? SessionState::unknown()
                                      : SessionState::idle();
    const StatusSource statusSource = enrichment ? enrichment->statusSource : StatusSource::heuristic;
    const Date updatedAt = enrichment && enrichment->updatedAt ? *enrichment->updatedAt : s.created.value_or(now);

    SessionSummary row = SessionSummary::make(
        s.id, std::move(title), agentName, enrichment ? enrichment->agentSessionID : std::nullopt, s.source, s.cwd,
        std::move(state), statusSource, updatedAt, std::move(repoRoot), std::move(branch),
        enrichment ? enrichment->preview : std::nullopt, capabilities, std::nullopt, std::nullopt);
    row = row.withInboxRow(InboxRow{enrichment ? enrichment->lastActivityAt : std::nullopt, std::move(activity),
                                    std::nullopt});
    row = withSubagents(std::move(row), enrichment ? enrichment->subagents : std::nullopt);
    row.model = enrichment ? enrichment->model : std::nullopt;
    co_return row;
}

}  // namespace

bool TerminalSummary::needsScreen() const {
    if (readsCodexScreen(*this) || readsGeminiScreen(*this)) return true;
    return agent && enrichment && isWorking(enrichment->state) && !enrichment->activityLine;
}

boost::asio::awaitable<SessionSummary> TerminalSummary::make(WorktreeResolver& worktrees,
                                                             std::optional<std::string> screen, Date now) const {
    return build(*this, worktrees, std::move(screen), now);
}

std::string TerminalSummary::lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path == "/") return std::string(path);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace nuvik::host
