#include "Hooks/HookCommandLine.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "Hooks/ClaudeHookInstaller.hpp"
#include "Hooks/CodexHookInstaller.hpp"
#include "Hooks/HookFileEditor.hpp"

namespace nuvik::host::HookCommandLine {
namespace {

constexpr std::array<std::string_view, 6> codexExtraEvents{"SessionEnd", "SubagentStart", "SubagentStop",
                                                           "Interrupt",  "PreCompact",    "PostCompact"};

// Up to three pieces split at single spaces, empty pieces skipped; the last
// piece is the rest of the text.
std::vector<std::string_view> splitThree(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        if (pieces.size() == 2) {
            pieces.push_back(text);
            break;
        }
        const auto space = text.find(' ');
        pieces.push_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return pieces;
}

bool isPort(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= 65535;
}

}  // namespace

bool acceptsEvent(std::string_view agent, std::string_view event) {
    auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), event) != list.end(); };
    if (agent == "claude") return event == "PermissionRequest" || in(ClaudeHookInstaller::eventHooks);
    return in(CodexHookInstaller::events) || in(codexExtraEvents);
}

std::optional<std::string> installedPath(std::string_view token) {
    if (token.size() < 3 || !token.starts_with("'/") || !token.ends_with("'")) return std::nullopt;
    const auto inner = token.substr(1, token.size() - 2);
    std::string path;
    for (std::size_t i = 0; i < inner.size();) {
        if (inner.substr(i, 4) == "'\\''") {
            path += '\'';
            i += 4;
        } else {
            path += inner[i++];
        }
    }
    if (HookFileEditor::shellQuoted(path) != token) return std::nullopt;
    return path;
}

bool isInstalledCommand(std::string_view command, std::string_view agent,
                        const std::optional<std::filesystem::path>& executablePath) {
    const std::string marker = " hook " + std::string(agent) + " ";
    const auto at = command.find(marker);
    if (at == std::string_view::npos || command.find(marker, at + marker.size()) != std::string_view::npos)
        return false;
    auto executable = installedPath(command.substr(0, at));
    if (!executable) return false;
    const std::filesystem::path path(*executable);
    if (path.filename() != "nuvik-host" && !(executablePath && *executable == executablePath->string())) return false;

    const auto pieces = splitThree(command.substr(at + marker.size()));
    if (pieces.size() != 3 || !acceptsEvent(agent, pieces[0])) return false;
    if (pieces[1] == "--socket") return installedPath(pieces[2]).has_value();
    return agent == "codex" && pieces[1] == "--port" && isPort(pieces[2]);
}

}  // namespace nuvik::host::HookCommandLine
