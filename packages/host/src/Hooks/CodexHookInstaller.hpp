#pragma once
// Codex's hook entries in the user's ".codex/hooks.json".
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Hooks/HookFileEditor.hpp"

namespace nuvik::host {

struct CodexHookInstaller {
    std::filesystem::path hooksPath;
    std::filesystem::path executablePath;
    std::filesystem::path socketPath;
    int permissionTimeout = 130;
    int eventTimeout = 5;

    static constexpr std::array<std::string_view, 6> events{"SessionStart",      "UserPromptSubmit", "PreToolUse",
                                                            "PermissionRequest", "PostToolUse",      "Stop"};

    HookFileEditor editor() const;

    std::expected<HookInstallOutcome, HookInstallError> install(HookFileEditor::Clock::time_point now) const {
        return editor().install(now);
    }
    std::expected<HookInstallOutcome, HookInstallError> uninstall(HookFileEditor::Clock::time_point now) const {
        return editor().uninstall(now);
    }
    std::expected<std::vector<std::string>, HookInstallError> installedEvents() const {
        return editor().installedEvents();
    }

    // A Codex hook command of any nuvik-host copy.
    static bool isNuvikCommand(std::string_view command);
};

}  // namespace nuvik::host
