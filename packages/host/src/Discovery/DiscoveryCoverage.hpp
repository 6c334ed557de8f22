#pragma once
// The evidence of one discovery run of a session source: whether the scan was
// complete and which agent conversations and processes it saw. The registry
// creates one per discovery and hands it to the code that scans; reports made
// without one (nullptr) change nothing.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik::host {

// One agent conversation that can be resumed.
struct ResumeConversation {
    StartAgent agent;
    UUID id;
    auto operator<=>(const ResumeConversation&) const = default;
    bool operator==(const ResumeConversation&) const = default;
};

class DiscoveryCoverage {
public:
    struct Inventory {
        bool complete = true;
        bool scannedSystemProcesses = false;
        std::set<ResumeConversation> live;
        std::set<std::int32_t> identified;
        std::set<std::int32_t> unidentified;
        bool operator==(const Inventory&) const = default;
    };

    Inventory snapshot() const;

    static void incomplete(DiscoveryCoverage* current);
    static void scannedSystemProcesses(DiscoveryCoverage* current);
    // An agent process: its conversation when known.
    static void recordAgentProcess(DiscoveryCoverage* current, std::int32_t pid,
                                   const std::optional<ResumeConversation>& conversation);
    // At most `limit` objects of the list under `key`; a longer list, a missing
    // key or a value that is not a list of objects marks the run incomplete.
    static std::vector<Json> rows(DiscoveryCoverage* current, const Json& object, const std::string& key,
                                  std::size_t limit);
    // The entry names of a directory; a missing one has none, any other
    // failure marks the run incomplete.
    static std::vector<std::string> names(DiscoveryCoverage* current, const std::filesystem::path& directory);

private:
    mutable std::mutex mutex_;
    Inventory evidence_;
};

}  // namespace nuvik::host
