#include "Resources/ResourceSampler.hpp"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace nuvik::host {

std::pair<std::map<ResourceSampler::Key, ResourceSampler::Seen>, std::map<ResourceSampler::Key, std::uint64_t>>
ResourceSampler::carryZombiesAndReaped(const Table& table) const {
    std::map<Key, Seen> next;
    std::map<Key, std::uint64_t> reaped;
    for (const auto& [key, record] : seen_) {
        auto node = table.find(key.pid);
        if (node != table.end() && node->second.start == key.start) {
            // A zombie's time reaches its parent only when it is reaped.
            if (node->second.zombie) next[key] = record;
            continue;
        }
        if (record.parent) reaped[*record.parent] += record.cpu + record.children;
    }
    return {std::move(next), std::move(reaped)};
}

std::vector<ProcessNode> ResourceSampler::members(const std::vector<std::int32_t>& roots, const Table& table,
                                                  const Children& children) {
    std::vector<std::int32_t> stack;
    for (auto pid : roots)
        if (pid > 1) stack.push_back(pid);
    std::unordered_set<std::int32_t> visited;
    std::vector<ProcessNode> result;
    while (!stack.empty()) {
        const auto pid = stack.back();
        stack.pop_back();
        if (result.size() >= maxMembers) break;
        if (!visited.insert(pid).second) continue;
        auto node = table.find(pid);
        if (node == table.end()) continue;
        result.push_back(node->second);
        if (auto kids = children.find(pid); kids != children.end())
            stack.insert(stack.end(), kids->second.begin(), kids->second.end());
    }
    return result;
}

ResourceSampler::Usage ResourceSampler::sample(const Table& table, const Roots& roots, std::uint64_t wall,
                                               Instant instant, const Read& read, const Ports& ports,
                                               Instant portScanBudget, const Clock& clock) {
    Children children;
    for (const auto& [pid, node] : table) children[node.parent].push_back(pid);

    const std::int64_t interval = last_ ? (instant - last_->instant).count() : 0;

    std::unordered_map<std::int32_t, ProcessReading> readings;
    std::unordered_map<std::int32_t, std::vector<ListeningPort>> portLists;
    auto [next, reaped] = carryZombiesAndReaped(table);
    const Instant portDeadline = clock() + portScanBudget;

    Usage result;
    for (const auto& [session, sessionRoots] : roots) {
        std::uint64_t cpuDelta = 0, memory = 0;
        std::int64_t processes = 0, unreadable = 0;
        std::vector<ListeningPort> found;
        for (const auto& node : members(sessionRoots, table, children)) {
            if (node.zombie) continue;
            auto cached = readings.find(node.pid);
            if (cached == readings.end()) cached = readings.emplace(node.pid, read(node.pid)).first;
            const ProcessReading& reading = cached->second;
            if (reading.kind == ProcessReading::Kind::gone) continue;
            ++processes;
            if (reading.kind == ProcessReading::Kind::unreadable) {
                ++unreadable;
                continue;
            }
            const Key key{node.pid, node.start};
            const std::uint64_t credit = reaped.contains(key) ? reaped.at(key) : 0;
            std::uint64_t delta = 0;
            if (auto record = seen_.find(key); record != seen_.end()) {
                // Counters that go backwards count as nothing.
                const std::uint64_t own = reading.cpu >= record->second.cpu ? reading.cpu - record->second.cpu : 0;
                std::uint64_t inherited = 0;
                if (reading.children >= record->second.children) {
                    const std::uint64_t grown = reading.children - record->second.children;
                    inherited = grown >= credit ? grown - credit : 0;
                }
                delta = own + inherited;
            } else if (last_ && node.start >= last_->wall) {
                // Started since the previous sample: all its time is new.
                delta = reading.cpu + reading.children;
            }
            std::optional<Key> parent;
            if (auto up = table.find(node.parent); up != table.end()) parent = Key{up->second.pid, up->second.start};
            next[key] = Seen{parent, reading.cpu, reading.children};
            cpuDelta += delta;
            memory += reading.memory;
            if (clock() < portDeadline) {
                auto scanned = portLists.find(node.pid);
                if (scanned == portLists.end()) scanned = portLists.emplace(node.pid, ports(node.pid)).first;
                found.insert(found.end(), scanned->second.begin(), scanned->second.end());
            }
        }
        SessionResourceUsage usage;
        if (sessions_.contains(session) && interval > 0)
            usage.cpuPercent =
                std::round(static_cast<double>(cpuDelta) * 1000.0 / static_cast<double>(interval)) / 10.0;
        usage.memoryBytes = memory;
        usage.processes = processes;
        usage.unreadable = unreadable;
        auto sanitized = ListeningPort::sanitizedList(found);
        if (!sanitized.empty()) usage.listeningPorts = std::move(sanitized);
        result[session] = std::move(usage);
    }

    seen_ = std::move(next);
    sessions_.clear();
    for (const auto& [session, usage] : result) sessions_.insert(session);
    last_ = Last{wall, instant};
    return result;
}

}  // namespace nuvik::host
