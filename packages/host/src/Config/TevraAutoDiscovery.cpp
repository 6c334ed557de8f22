#include "Config/TevraAutoDiscovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace nuvik::host::TevraAutoDiscovery {
namespace {

bool safeOwnership(const struct stat& st) {
    return (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

HostConfig::RezozeObservation makeObservation(const std::string& directory, bool only,
                                              const std::optional<std::string>& startExecutable,
                                              const Environment& environment) {
    HostConfig::RezozeObservation observation;
    observation.directory = directory;
    observation.only = only;
    if (isOn(environment, "NUVIK_REZOZE_MANAGED_START") && startExecutable) {
        auto shell = environment.find("NUVIK_REZOZE_SHELL");
        observation.start = RezozeStart{*startExecutable, shell != environment.end() ? shell->second : "/bin/bash"};
    }
    observation.managedSend = isOn(environment, "NUVIK_REZOZE_MANAGED_SEND");
    if (auto devices = environment.find("NUVIK_REZOZE_SIZE_DEVICES"); devices != environment.end()) {
        const std::string& text = devices->second;
        std::size_t start = 0;
        while (start <= text.size()) {
            auto comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            if (comma > start) observation.sizeDevices.insert(text.substr(start, comma - start));
            start = comma + 1;
        }
    }
    return observation;
}

std::optional<std::filesystem::path> discoveredRezozeExecutable(
    const Environment& environment, const std::optional<std::filesystem::path>& hostExecutable,
    const HostConfig::KeeperCheck& isVerifiedRezoze) {
    if (hostExecutable) {
        auto beside = hostExecutable->parent_path() / keeperName;
        if (isVerifiedRezoze(beside)) return beside;
    }
    if (auto home = environment.find("HOME"); home != environment.end() && home->second.starts_with('/')) {
        auto local = std::filesystem::path(home->second) / ".local/bin" / keeperName;
        if (isVerifiedRezoze(local)) return local;
    }
    return std::nullopt;
}

bool defaultVerifiedRezoze(const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !safeOwnership(st)) return false;
    struct stat folder{};
    if (::stat(path.parent_path().c_str(), &folder) != 0 || !safeOwnership(folder)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace nuvik::host::TevraAutoDiscovery
