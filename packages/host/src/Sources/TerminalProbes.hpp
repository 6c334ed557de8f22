#pragma once
// The probes of the terminal integrations (Zellij, WezTerm, kitty, cmux, Rex)
// and of two app-backed agent workspaces (Paradev, T3 Code), plus the plain
// terminal probe. Each decides from cheap evidence whether its source should run.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Sources/SourceProbe.hpp"
#include "Sources/TerminalParsers.hpp"
#include "Sources/TerminalProbeContext.hpp"

namespace nuvik::host::SourceRegistration {

// Yields a folder anew on every check (the Paradev home, the T3 Code data folder).
using FolderLookup = std::function<std::optional<std::filesystem::path>()>;

// zellij, wezterm, kitty, cmux, rex, paradev, t3code, in that order.
std::vector<SourceProbe> terminalProbes(const TerminalProbeContext& context);

SourceProbe zellijProbe(const TerminalProbeContext& context);
SourceProbe weztermProbe(const TerminalProbeContext& context);
SourceProbe kittyProbe(const TerminalProbeContext& context);
SourceProbe cmuxProbe(const TerminalProbeContext& context);
SourceProbe rexProbe(const TerminalProbeContext& context, std::optional<std::filesystem::path> rexPath);
// An empty lookup asks ParadevParsers with the context's environment and home.
SourceProbe paradevProbe(const TerminalProbeContext& context, FolderLookup homeDirectory = {});
// An empty lookup asks T3CodeParsers with the context's environment and home.
SourceProbe t3codeProbe(const TerminalProbeContext& context, FolderLookup dataDirectory = {});
SourceProbe plainTerminalProbe(const TerminalProbeContext& context);

// What `cmux socket-status --json` reports; none without a path, when the run
// fails or exits non-zero, or when the reply does not parse.
boost::asio::awaitable<std::optional<CmuxSocketStatus>> cmuxStatus(std::optional<std::filesystem::path> cmux,
                                                                   std::shared_ptr<CommandRunner> runner);

}  // namespace nuvik::host::SourceRegistration
