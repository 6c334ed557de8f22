#include "Hooks/HookCommands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Config/HostConfig.hpp"
#include "Hooks/ClaudeHookInstaller.hpp"
#include "Hooks/CodexHookInstaller.hpp"
#include "Hooks/HookSocket.hpp"

namespace nuvik::host::HookCommands {
namespace {

std::string eventsText(const std::expected<std::vector<std::string>, HookInstallError>& events) {
    if (!events) return "none";
    return fmt::format("{}", fmt::join(*events, ", "));
}

}  // namespace

std::expected<int, std::string> run(std::string_view action, const Environment& environment,
                                     const std::function<void(std::string_view)>& print) {
    auto config = HostConfig::load(environment, LocalHostNames::system());
    if (!config) return std::unexpected(config.error().message);
    const auto home = homeDirectory(environment);
    const auto executable = PlatformProcess::currentExecutablePath();
    if (!executable) return std::unexpected(std::string("the path of this executable could not be determined"));
    const auto socket = HookSocket::address(config->dataDirectory);

    const ClaudeHookInstaller claude{home / ".claude/settings.json", *executable, socket, permissionTimeout,
                                     eventTimeout};
    const CodexHookInstaller codex{home / ".codex/hooks.json", *executable, socket, permissionTimeout, eventTimeout};

    if (action == "status") {
        print("Claude Code hooks installed for: " + eventsText(claude.installedEvents()));
        print("Codex hooks installed for:       " + eventsText(codex.installedEvents()));
        return 0;
    }
    if (action != "install" && action != "uninstall")
        return std::unexpected("unknown hooks action " + std::string(action));
    const bool install = action == "install";
    const auto now = HookFileEditor::Clock::now();
    auto first = install ? claude.install(now) : claude.uninstall(now);
    if (!first) return std::unexpected(first.error().message());
    print("Claude Code: " + first->text());
    auto second = install ? codex.install(now) : codex.uninstall(now);
    if (!second) return std::unexpected(second.error().message());
    print("Codex:       " + second->text());
    return 0;
}

}  // namespace nuvik::host::HookCommands
