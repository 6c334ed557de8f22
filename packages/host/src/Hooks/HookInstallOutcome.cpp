#include "Hooks/HookInstallOutcome.hpp"

namespace nuvik::host {

std::string HookInstallOutcome::text() const {
    if (!written) return "unchanged";
    if (!backupPath) return "written (no backup)";
    return "written (backup: " + backupPath->string() + ")";
}

}  // namespace nuvik::host
