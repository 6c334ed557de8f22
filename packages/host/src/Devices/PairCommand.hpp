#pragma once
// `nuvik-host pair [--url https://…]`: a one-use pairing code for the phone,
// with the address under which the phone reaches this host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Devices/DeviceStore.hpp"

namespace nuvik::host::PairCommand {

// Alive, or alive under another user (the probe is refused).
bool processRuns(std::int32_t pid);
// Hours and minutes in the local time zone.
std::string shortTimeOfDay(Date date);
// Single-quoted for a POSIX shell: the shell gives back exactly the text.
std::string shellQuoted(std::string_view text);

// The tailnet routes (HTTPS URLs) that reach the host's live port, and the
// one to show when the user named none; empty while they cannot be told.
struct TailnetRoutes {
    std::vector<std::string> urls;
    std::optional<std::string> endpoint;
    bool operator==(const TailnetRoutes&) const = default;
};
using TailnetLookup = std::function<TailnetRoutes(int livePort, const std::filesystem::path& dataDirectory)>;

struct Context {
    std::filesystem::path dataDirectory;
    int configuredPort = 0;
    // For the publishing hint; "nuvik-host" when unknown.
    std::optional<std::filesystem::path> executable;
    TailnetLookup tailnet;  // absent: no route is known
    std::function<bool(std::int32_t pid)> processRuns = &PairCommand::processRuns;
    DeviceStore::Clock now;  // the store's clock; the system clock when absent
    std::function<std::string(Date)> timeOfDay = &PairCommand::shortTimeOfDay;
    bool outputIsTerminal = false;
    std::function<void(std::string_view line)> print;
    std::function<void(std::string_view line)> printError;
    std::function<void(std::string_view text)> write;  // raw standard output
};

// The exit status, or the error of preparing the data directory or
// creating the code (nothing is printed then).
std::expected<int, std::string> run(const std::optional<std::string>& url, const Context& context);

}  // namespace nuvik::host::PairCommand
