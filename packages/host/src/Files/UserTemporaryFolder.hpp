#pragma once
#include <filesystem>

namespace nuvik::host {

// The per-user temporary folder: $XDG_RUNTIME_DIR when it is set and private
// (a directory of this user, closed to group and others), else $TMPDIR, else
// "/tmp".
std::filesystem::path userTemporaryFolder();

}  // namespace nuvik::host
