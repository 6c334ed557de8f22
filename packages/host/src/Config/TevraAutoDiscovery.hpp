#pragma once
// Finding the keeper executable and observing its session directory.
#include <filesystem>
#include <optional>
#include <string>

#include "Config/HostConfig.hpp"

namespace nuvik::host::TevraAutoDiscovery {

inline constexpr const char* keeperName = "nuvik-keeper";

HostConfig::RezozeObservation makeObservation(const std::string& directory, bool only,
                                              const std::optional<std::string>& startExecutable,
                                              const Environment& environment);

// "nuvik-keeper" beside this executable, then ~/.local/bin/nuvik-keeper; the
// first the check accepts.
std::optional<std::filesystem::path> discoveredRezozeExecutable(
    const Environment& environment, const std::optional<std::filesystem::path>& hostExecutable,
    const HostConfig::KeeperCheck& isVerifiedRezoze);

// An absolute path to a regular file (links not followed), owned by this user
// or root, not writable by group or others, in a folder that is likewise, and
// executable by this user.
bool defaultVerifiedRezoze(const std::filesystem::path& path);

}  // namespace nuvik::host::TevraAutoDiscovery
