#include "Hooks/ClaudeHookInstaller.hpp"

#include <algorithm>

#include "Hooks/HookCommandLine.hpp"

namespace nuvik::host {

HookFileEditor ClaudeHookInstaller::editor() const {
    auto entry = [&](std::string_view event, int timeout) {
        return HookFileEditor::Entry{
            std::string(event),
            HookFileEditor::commandHandler(
                HookFileEditor::commandLine(executablePath.string(), "claude", event, socketPath.string()), timeout)};
    };
    std::vector<HookFileEditor::Entry> entries{entry("PermissionRequest", permissionTimeout)};
    for (const auto event : eventHooks)
        entries.push_back(entry(event, event == "MessageDisplay" ? messageDisplayTimeout : eventTimeout));

    auto owns = [executable = executablePath](const OrderedJSON& handler) {
        const auto* type = handler["type"];
        const auto kind = type ? type->stringValue().value_or("") : std::string();
        auto text = [&](std::string_view key) {
            const auto* member = handler[key];
            return member ? member->stringValue().value_or("") : std::string();
        };
        if (kind == "http") return isNuvikURL(text("url"));
        if (kind == "command") return HookCommandLine::isInstalledCommand(text("command"), "claude", executable);
        return false;
    };
    return HookFileEditor(settingsPath, std::move(entries), std::move(owns));
}

bool ClaudeHookInstaller::isNuvikURL(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix)) return false;
    url.remove_prefix(prefix.size());
    const auto digits = static_cast<std::size_t>(
        std::find_if(url.begin(), url.end(), [](char c) { return c < '0' || c > '9'; }) - url.begin());
    if (digits < 1 || digits > 5) return false;
    url.remove_prefix(digits);
    return url == "/hooks/claude/permission-request" || url == "/hooks/claude/event";
}

}  // namespace nuvik::host
