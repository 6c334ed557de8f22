#pragma once
// One usable zmx executable: the session socket layout its version speaks and
// the socket directory it reports. Built from the output of `zmx version`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik {

struct ZmxInstallation {
    // Layout of the session socket protocol.
    enum class ABI {
        packed081,  // zmx 0.8.1
        version1,   // zmx 1.0.0 to 1.0.2
    };

    // Shown in setup hints; the range sign is an en dash.
    static constexpr std::string_view supportedVersions = "0.8.1 or 1.0.0\u20131.0.2";
    // The zmx that SupaCode carries inside its bundle.
    static constexpr std::string_view bundled = "/Applications/supacode.app/Contents/Resources/zmx/zmx";

    ABI abi;
    std::string executable;
    std::filesystem::path directory;

    // None unless the output names exactly one supported version and exactly
    // one absolute socket directory. The path is taken as given.
    static std::optional<ZmxInstallation> make(std::string executable, std::string_view versionOutput);

    // The fixed places to look, in order; existence is the caller's check.
    static std::vector<std::string> candidates(const std::filesystem::path& home);

    bool operator==(const ZmxInstallation&) const = default;
};

}  // namespace nuvik
