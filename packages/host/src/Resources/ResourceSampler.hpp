#pragma once
// Per-session figures from repeated readings of the process list: CPU load of
// each session's process tree over the last interval, memory, process counts
// and listening ports. A plain value that remembers the previous sample, so
// that cumulative CPU counters become the CPU used in between. It reads
// nothing itself: the process list, the readings and the port scans come in.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nuvik/resources/SessionResources.hpp"

namespace nuvik::host {

struct ProcessNode {
    std::int32_t pid = 0;
    std::int32_t parent = 0;
    // Microseconds since 1970.
    std::uint64_t start = 0;
    bool zombie = false;
    bool operator==(const ProcessNode&) const = default;
};

struct ProcessReading {
    enum class Kind { usage, unreadable, gone };
    Kind kind = Kind::gone;
    // Nanoseconds of user plus system time: the process's own, and that of
    // the children it has reaped. Bytes of memory.
    std::uint64_t cpu = 0;
    std::uint64_t children = 0;
    std::uint64_t memory = 0;

    static ProcessReading usage(std::uint64_t cpu, std::uint64_t children, std::uint64_t memory) {
        return {Kind::usage, cpu, children, memory};
    }
    static ProcessReading unreadable() { return {Kind::unreadable, 0, 0, 0}; }
    static ProcessReading gone() { return {Kind::gone, 0, 0, 0}; }
    bool operator==(const ProcessReading&) const = default;
};

class ResourceSampler {
public:
    // Instants of a monotonic clock that counts through sleep.
    using Instant = std::chrono::nanoseconds;
    using Table = std::map<std::int32_t, ProcessNode>;
    using Roots = std::map<std::string, std::vector<std::int32_t>>;
    using Read = std::function<ProcessReading(std::int32_t pid)>;
    using Ports = std::function<std::vector<ListeningPort>(std::int32_t pid)>;
    using Clock = std::function<Instant()>;
    using Usage = std::map<std::string, SessionResourceUsage>;

    static constexpr std::size_t maxMembers = 4096;

    // A process, told apart from a later one with the same pid by its start.
    struct Key {
        std::int32_t pid = 0;
        std::uint64_t start = 0;
        auto operator<=>(const Key&) const = default;
    };

    // One usage per session of `roots`. `clock` bounds the port scans: none
    // starts once `portScanBudget` has passed since the scans began.
    Usage sample(const Table& table, const Roots& roots, std::uint64_t wall, Instant instant, const Read& read,
                 const Ports& ports, Instant portScanBudget, const Clock& clock);

    bool isEmpty() const { return seen_.empty() && sessions_.empty() && !last_; }

private:
    struct Seen {
        std::optional<Key> parent;
        std::uint64_t cpu = 0;
        std::uint64_t children = 0;
    };
    struct Last {
        std::uint64_t wall = 0;
        Instant instant{};
    };
    using Children = std::map<std::int32_t, std::vector<std::int32_t>>;

    // Records of processes that still exist as zombies, and the time of
    // processes that went, credited to their parents.
    std::pair<std::map<Key, Seen>, std::map<Key, std::uint64_t>> carryZombiesAndReaped(const Table& table) const;
    static std::vector<ProcessNode> members(const std::vector<std::int32_t>& roots, const Table& table,
                                            const Children& children);

    std::map<Key, Seen> seen_;
    std::set<std::string> sessions_;
    std::optional<Last> last_;
};

}  // namespace nuvik::host
