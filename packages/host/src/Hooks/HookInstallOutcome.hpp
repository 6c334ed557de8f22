#pragma once
// What an install or a removal of hook entries did to an agent's file.
#include <filesystem>
#include <optional>
#include <string>

namespace nuvik::host {

struct HookInstallOutcome {
    bool written = false;
    // The copy of the old file; none when nothing was written or there was no
    // old file.
    std::optional<std::filesystem::path> backupPath;

    static HookInstallOutcome unchanged() { return {}; }
    static HookInstallOutcome writtenWith(std::optional<std::filesystem::path> backup) {
        return {true, std::move(backup)};
    }

    // "unchanged", "written (backup: <path>)" or "written (no backup)".
    std::string text() const;

    bool operator==(const HookInstallOutcome&) const = default;
};

}  // namespace nuvik::host
