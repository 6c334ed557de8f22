#include <system_error>

#include "Codex/CodexEnricher+Internal.hpp"

namespace nuvik::host {

namespace {

constexpr auto recentSlack = std::chrono::seconds(60);

// A rollout begun from 1 s before to 60 s after the process started is taken
// to be that process's own.
bool inLaunchWindow(Date rolloutStart, Date processStart) {
    const auto d = rolloutStart - processStart;
    return d >= std::chrono::seconds(-1) && d <= std::chrono::seconds(60);
}

}  // namespace

std::string CodexEnricher::directoryKey(std::string_view cwd) {
    if (cwd.size() > 1 && cwd.back() == '/') cwd.remove_suffix(1);
    return std::string(cwd);
}

CodexEnricher::WritablePaths CodexEnricher::sessionWriterPaths(const WritablePaths& writablePaths) const {
    const std::string literal = sessionsFolder().string() + "/";
    std::error_code error;
    const auto canonical = std::filesystem::canonical(sessionsFolder(), error);
    const std::string resolved = error ? literal : canonical.string() + "/";

    WritablePaths result;
    for (const auto& [pid, paths] : writablePaths) {
        std::set<std::string> kept;
        for (const auto& path : paths) {
            if (!CodexParsers::threadID(path)) continue;
            if (path.starts_with(literal)) {
                kept.insert(path);
            } else if (path.starts_with(resolved)) {
                kept.insert(literal + path.substr(resolved.size()));
            }
        }
        if (!kept.empty()) result[pid] = std::move(kept);
    }
    return result;
}

std::map<std::int32_t, CodexEnricher::Rollout> CodexEnricher::matchRollouts(const std::vector<CodexProcess>& processes,
                                                                            const std::vector<Rollout>& rollouts,
                                                                            const WritablePaths& writablePaths) {
    std::map<std::string, std::vector<const CodexProcess*>> processGroups;
    for (const auto& process : processes) processGroups[directoryKey(process.cwd)].push_back(&process);
    std::map<std::string, std::vector<const Rollout*>> rolloutGroups;
    for (const auto& rollout : rollouts) rolloutGroups[directoryKey(rollout.meta.cwd)].push_back(&rollout);

    std::map<std::int32_t, std::optional<std::set<std::string>>> claims;
    std::map<std::string, int> claimCount;
    for (const auto& process : processes) {
        const auto written = writablePaths.find(process.pid);
        auto claimed = process.claimedThreads(written == writablePaths.end() ? nullptr : &written->second);
        if (claimed)
            for (const auto& id : *claimed) ++claimCount[id];
        claims[process.pid] = std::move(claimed);
    }
    const auto claimedByAnyone = [&](const std::string& id) { return claimCount.contains(id); };

    std::map<std::int32_t, Rollout> bound;
    for (const auto& [key, group] : processGroups) {
        static const std::vector<const Rollout*> none;
        const auto candidatesFound = rolloutGroups.find(key);
        const auto& candidates = candidatesFound == rolloutGroups.end() ? none : candidatesFound->second;
        std::vector<const Rollout*> unclaimed;
        for (const auto* rollout : candidates)
            if (!claimedByAnyone(rollout->meta.id)) unclaimed.push_back(rollout);

        std::map<std::int32_t, std::vector<const Rollout*>> launchCandidates;
        std::map<std::string, std::set<std::int32_t>> launchClaimants;
        for (const auto* process : group) {
            const auto& claimed = claims[process->pid];
            if (claimed) {
                if (claimed->size() != 1) continue;
                const auto& id = *claimed->begin();
                if (claimCount[id] != 1) continue;
                const Rollout* only = nullptr;
                int count = 0;
                for (const auto& rollout : rollouts) {
                    if (rollout.meta.id != id) continue;
                    only = &rollout;
                    ++count;
                }
                if (count != 1) continue;
                const auto written = writablePaths.find(process->pid);
                if (written == writablePaths.end() || written->second.contains(only->path)) bound[process->pid] = *only;
                continue;
            }
            std::vector<const Rollout*> recent;
            for (const auto* rollout : unclaimed)
                if (rollout->modified >= CodexTime::fileTime(process->startedAt - recentSlack))
                    recent.push_back(rollout);
            if (group.size() == 1 && recent.size() == 1) {
                bound[process->pid] = *recent.front();
                continue;
            }
            for (const auto* rollout : recent) {
                if (!rollout->meta.startedAt || !inLaunchWindow(*rollout->meta.startedAt, process->startedAt)) continue;
                launchCandidates[process->pid].push_back(rollout);
                launchClaimants[rollout->meta.id].insert(process->pid);
            }
        }
        for (const auto& [pid, found] : launchCandidates) {
            if (found.size() != 1) continue;
            const auto& claimants = launchClaimants[found.front()->meta.id];
            if (claimants.size() == 1 && *claimants.begin() == pid) bound[pid] = *found.front();
        }
    }
    return bound;
}

bool CodexEnricher::permitsLaunchMatch(const Rollout& rollout, const CodexProcess& process) const {
    std::error_code error;
    if (!std::filesystem::exists(lockFolder(), error)) return true;
    const auto id = CodexParsers::threadID(rollout.path);
    if (!id || *id != rollout.meta.id) return false;
    if (!lockFileExists(*id)) return false;
    if (process.resumedThreadID == *id) return true;
    if (!rollout.meta.startedAt) return false;
    return inLaunchWindow(*rollout.meta.startedAt, process.startedAt);
}

std::set<std::string> CodexEnricher::ambiguousHookDirectories(const std::vector<Rollout>& rollouts,
                                                              const std::map<std::int32_t, Rollout>& matches) const {
    std::set<std::string> matchedIDs;
    std::set<std::string> matchedDirectories;
    for (const auto& [pid, rollout] : matches) {
        matchedIDs.insert(rollout.meta.id);
        matchedDirectories.insert(directoryKey(rollout.meta.cwd));
    }
    std::set<std::string> ambiguous;
    for (const auto& rollout : rollouts) {
        const auto key = directoryKey(rollout.meta.cwd);
        if (!matchedDirectories.contains(key) || matchedIDs.contains(rollout.meta.id)) continue;
        const auto id = CodexParsers::threadID(rollout.path);
        if (id && *id == rollout.meta.id && lockFileExists(*id)) ambiguous.insert(key);
    }
    return ambiguous;
}

}  // namespace nuvik::host
