#pragma once
// Claude Code's hook entries in the user's ".claude/settings.json".
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Hooks/HookFileEditor.hpp"

namespace nuvik::host {

struct ClaudeHookInstaller {
    std::filesystem::path settingsPath;
    std::filesystem::path executablePath;
    std::filesystem::path socketPath;
    int permissionTimeout = 130;
    int eventTimeout = 5;

    static constexpr std::array<std::string_view, 10> eventHooks{
        "Notification", "Stop",         "StopFailure", "PreToolUse",     "PostToolUse",
        "PermissionDenied", "SessionStart", "SessionEnd", "MessageDisplay", "UserPromptSubmit"};
    static constexpr int messageDisplayTimeout = 2;
    // Pane headers the hook command sends, and the variables they come from.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> headerVariables{{
        {"X-Nuvik-Zmx-Session", "ZMX_SESSION"},
        {"X-Nuvik-Revov-Pane", "REVOV_PANE_ID"},
        {"X-Nuvik-Tmux-Pane", "TMUX_PANE"},
    }};

    // "PermissionRequest" first, then `eventHooks`.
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

    // An HTTP hook of an older install: "http://127.0.0.1:<1-5 digits>" and
    // one of our two hook paths, nothing more.
    static bool isNuvikURL(std::string_view url);
};

}  // namespace nuvik::host
