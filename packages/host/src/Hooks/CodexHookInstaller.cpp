#include "Hooks/CodexHookInstaller.hpp"

#include "Hooks/HookCommandLine.hpp"

namespace nuvik::host {

HookFileEditor CodexHookInstaller::editor() const {
    std::vector<HookFileEditor::Entry> entries;
    for (const auto event : events) {
        const int timeout = event == "PermissionRequest" ? permissionTimeout : eventTimeout;
        const auto command =
            HookFileEditor::commandLine(executablePath.string(), "codex", event, socketPath.string());
        entries.push_back({std::string(event), HookFileEditor::commandHandler(command, timeout)});
    }
    auto owns = [executable = executablePath](const OrderedJSON& handler) {
        const auto* type = handler["type"];
        const auto* command = handler["command"];
        return type && type->stringValue() == "command" &&
               HookCommandLine::isInstalledCommand(command ? command->stringValue().value_or("") : "", "codex",
                                                   executable);
    };
    return HookFileEditor(hooksPath, std::move(entries), std::move(owns));
}

bool CodexHookInstaller::isNuvikCommand(std::string_view command) {
    return HookCommandLine::isInstalledCommand(command, "codex", std::nullopt);
}

}  // namespace nuvik::host
