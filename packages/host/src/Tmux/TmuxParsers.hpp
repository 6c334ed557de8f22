#pragma once
// What the tmux source asks tmux and how it reads the answers: the pane
// listing's format and parser, pane ids, server socket names, the machine's
// own host names (tmux's default pane title), and the send-keys arguments of
// every key. Pure functions; their inputs come as arguments.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Platform/PlatformProcess.hpp"
#include "Tmux/TmuxPane.hpp"
#include "nuvik/terminal/TerminalKey.hpp"

namespace nuvik::host {

class DiscoveryCoverage;

namespace TmuxParsers {

// A listing longer than this is cut here, and the pass is incomplete.
inline constexpr std::size_t maxListingLines = 2'000;
inline constexpr std::size_t maxTitleCharacters = 200;
inline constexpr std::size_t listingFields = 11;

// The "-F" format of "list-panes": eleven fields joined by TAB (pane id, pane
// pid, session name, window index, pane index, dead flag, width, height,
// attached clients, current path, title). tmux prints a path or a title that
// holds a control character as an empty field, so neither can split a line
// or forge the line of another pane.
const std::string& listFormat();

// The live panes of one listing, in line order. Malformed lines, and lines
// past the first 2,000, are left out and make `coverage` incomplete; dead
// panes are left out silently.
std::vector<TmuxPane> panes(std::string_view listing, DiscoveryCoverage* coverage);

// "%" and one to nine ASCII digits, nothing else.
bool isPaneID(std::string_view text);

// The name of a server in session ids: its socket path's last component.
std::string socketName(std::string_view socketPath);

// Where tmux keeps this user's server sockets; defined with the source
// registration, which looks for a running server there.
std::filesystem::path socketDirectory(const Environment& environment, uid_t uid);

// This machine's names, without repeats or empty ones.
std::vector<std::string> localHostNames();
// The text is one of the names, or a name's first label, ignoring case. tmux
// titles a pane with the host name until a program sets a title of its own.
bool isHostName(std::string_view text, const std::vector<std::string>& hostNames);

// What follows "send-keys", "-t" and the pane id to press the key; digits and
// letters go literally ("-l").
std::vector<std::string> keyArguments(TerminalKey key);

}  // namespace TmuxParsers
}  // namespace nuvik::host
