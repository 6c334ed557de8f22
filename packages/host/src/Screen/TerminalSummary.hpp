#pragma once
// The row model shared by the terminal session sources (tmux, zmx and the
// other terminal applications): a source fills one summary per pane, window
// or session from its listing and the agent scan, reads the screen only when
// `needsScreen()` asks for it, and `make` turns the summary into the session
// row. Every rule for a terminal row's title, agent, state, activity line,
// repository and times lives here, so all terminal rows read alike.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Agents/AgentEnrichment.hpp"
#include "Agents/AgentKind.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionCapabilities.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class WorktreeResolver;

struct TerminalSummary {
    // Pane titles longer than this are cut with an ellipsis; the fallback
    // title (a directory name or the placeholder) is cut without one.
    static constexpr std::int64_t maxTitleCharacters = 200;

    std::string id;
    std::string source;
    // Nothing for a plain shell.
    std::optional<AgentKind> agent;
    std::optional<AgentEnrichment> enrichment;
    std::optional<std::string> cwd;
    std::optional<std::string> paneTitle;
    // The title when nothing better is known; each source forms its own.
    std::string placeholder;
    std::optional<Date> created;
    SessionCapabilities capabilities;

    // Whether `make` needs the terminal's plain screen text: a Codex or Gemini
    // agent whose state only the screen can tell, or a working agent without
    // an activity line.
    bool needsScreen() const;

    // The session row. `screen` is the plain screen text when `needsScreen()`
    // asked for it; `now` is the row's time when neither the agent nor the
    // terminal says when it last changed. The resolver must outlive the call.
    boost::asio::awaitable<SessionSummary> make(WorktreeResolver& worktrees, std::optional<std::string> screen,
                                                Date now) const;

    // The last component of a path, trailing slashes ignored ("/" stays "/").
    static std::string lastPathComponent(std::string_view path);

    bool operator==(const TerminalSummary&) const = default;
};

}  // namespace nuvik::host
