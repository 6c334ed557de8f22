#pragma once
// What the terminal probes share: one command runner, where tools live, and
// the terminals whose agents a source of their own serves right now.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Agents/AgentAdapters.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Process/CommandRunner.hpp"
#include "Sources/SharedValue.hpp"

namespace nuvik::host {

struct TerminalProbeContext {
    using Claimed = SharedValue<std::set<std::string>>;

    std::shared_ptr<CommandRunner> runner;
    // Socket-controlled terminals ("cmux", "kitty") whose agents their own source serves.
    std::shared_ptr<Claimed> claimed = std::make_shared<Claimed>();
    // The user's home folder and the host's environment, as the probes read them.
    std::filesystem::path home;
    Environment environment;
    // The agent adapters the terminal sources enrich their agents with.
    AgentAdapters adapters;

    // Puts `id` in `claimed` for true, takes it out for false, in one locked step.
    void claim(const std::string& id, bool isClaimed) const {
        claimed->update([&](std::set<std::string>& ids) {
            if (isClaimed) ids.insert(id);
            else ids.erase(id);
        });
    }
};

}  // namespace nuvik::host
