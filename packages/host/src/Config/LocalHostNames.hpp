#pragma once
// The names of this machine, and the host name remembered from a one-time
// resolution ("resolved-host-name" in the data directory).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nuvik::host {

struct LocalHostNames {
    using Lookup = std::function<std::optional<std::string>()>;
    Lookup computerName;      // PRETTY_HOSTNAME of /etc/machine-info
    Lookup hostName;          // gethostname()
    Lookup localHostName;     // the host name up to its first dot
    Lookup resolvedHostName;  // the canonical name from the resolver

    static LocalHostNames system();
    // The names this machine is known by on the local network: the host
    // name, then the local host name, non-empty and without repeats.
    std::vector<std::string> all() const;
};

namespace HostNameMemory {
inline constexpr const char* fileName = "resolved-host-name";
std::optional<std::string> read(const std::filesystem::path& directory);
// When no name is remembered yet, takes the system's host name (trimmed, less
// a trailing ".local", at most 64 characters), remembers it and returns it;
// nothing when a name was remembered before or none can be had.
std::optional<std::string> resolveOnce(const LocalHostNames& names, const std::filesystem::path& directory);
}  // namespace HostNameMemory

// Trims white space and line breaks (ASCII and Unicode) at both ends.
std::string trimmedWhitespace(std::string_view text);

}  // namespace nuvik::host
