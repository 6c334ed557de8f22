#pragma once
// "listening-port" in the data directory: the pid and port of the host that
// listens, for the next start and for the commands that look for the host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/SecureFile.hpp"

namespace nuvik::host {

namespace HostPortRecord {

inline constexpr const char* fileName = "listening-port";

struct Entry {
    std::int32_t pid;
    int port;
    bool operator==(const Entry&) const = default;
};

std::expected<void, SecureFileError> write(int port, std::int32_t pid, const std::filesystem::path& directory);
std::optional<Entry> read(const std::filesystem::path& directory);
// Whether a TCP socket can bind the port on 127.0.0.1 right now.
bool loopbackPortIsFree(int port);

}  // namespace HostPortRecord

// Whether this executable is the host placed inside the desktop application,
// which keeps its data in a folder named after the application.
namespace BundledHelper {

struct Standalone {
    bool operator==(const Standalone&) const = default;
};
struct Unidentified {
    bool operator==(const Unidentified&) const = default;
};
struct InsideApp {
    std::string identifier;
    bool operator==(const InsideApp&) const = default;
};
using Placement = std::variant<Standalone, Unidentified, InsideApp>;

inline constexpr const char* unidentifiedMessage =
    "This nuvik-host is inside an app bundle whose identifier cannot be read. Reinstall Nuvik Dadovedov, or set "
    "NUVIK_DATA_DIR to the host's data folder.";

Placement placement(const std::filesystem::path& executable);
bool isBundleIdentifier(std::string_view identifier);
// The data directory of a host inside the application; none for a free-standing
// host; Unidentified as the error otherwise.
std::expected<std::optional<std::filesystem::path>, Unidentified> dataDirectory(
    const std::optional<std::filesystem::path>& executable, const std::filesystem::path& support);

}  // namespace BundledHelper
}  // namespace nuvik::host
