#pragma once
// Reading what `zmx ls` prints: one session per line, tab-separated key=value fields.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik::host {

struct ZmxSessionEntry {
    std::string name;
    std::int32_t pid = 0;
    long long clients = 0;
    std::optional<double> created;  // seconds since 1970
    std::optional<std::string> cwd;
    std::optional<std::string> command;
    std::map<std::string, std::string> labels;
    bool isCurrent = false;
    bool operator==(const ZmxSessionEntry&) const = default;
};

namespace ZmxParsers {

struct Listing {
    std::vector<ZmxSessionEntry> entries;  // in line order
    std::set<std::string> erroredNames;    // addressable names that reported "err"
    bool operator==(const Listing&) const = default;
};

// Never fails: lines without a name and a 32-bit pid, and lines with "err", give no entry.
Listing listWithErrors(std::string_view output);
// A name zmx can be addressed by: [A-Za-z0-9_.][A-Za-z0-9_.:@+-]{0,127}, not "." or "..".
bool isAddressable(std::string_view name);

}  // namespace ZmxParsers
}  // namespace nuvik::host
