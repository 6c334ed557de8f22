#pragma once
// Which program runs inside each keeper: its shell, the coding agent under
// it, what that agent's adapter knows, and where it works.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "Agents/AgentAdapters.hpp"
#include "Agents/AgentEnrichment.hpp"
#include "Agents/AgentKind.hpp"
#include "Process/ProcessTable.hpp"
#include "nuvik/session/SessionSummary.hpp"

namespace nuvik::host {

class ProcessInspector;
class WorktreeResolver;

class RezozeIdentity {
public:
    struct Found {
        std::optional<std::int32_t> terminalPID;
        std::optional<std::int32_t> pid;
        std::optional<AgentKind> agent;
        std::optional<AgentEnrichment> enrichment;
        std::optional<std::string> cwd;
        std::optional<std::string> repoRoot;
        std::optional<std::string> branch;
        bool operator==(const Found&) const = default;
    };

    // Any member may be absent; its facts are then left out.
    RezozeIdentity(std::shared_ptr<ProcessInspector> inspector, AgentAdapters adapters,
                   std::shared_ptr<WorktreeResolver> worktrees);

    // The host's process inspector and worktree resolver, running on `executor`.
    static RezozeIdentity standard(boost::asio::any_io_executor executor, AgentAdapters adapters = {});

    const AgentAdapters& adapters() const { return adapters_; }

    // Session name to keeper pid → session name to what runs there.
    boost::asio::awaitable<std::map<std::string, Found>> scan(std::map<std::string, std::int32_t> keepers) const;

    // The keeper's program: its first child that is a shell, else its first child.
    static std::optional<std::int32_t> program(std::int32_t keeper, const ProcessTable& table);

private:
    std::shared_ptr<ProcessInspector> inspector_;
    AgentAdapters adapters_;
    std::shared_ptr<WorktreeResolver> worktrees_;
};

// The row with what the scan found merged in; a state the keeper reported wins.
SessionSummary withIdentity(SessionSummary row, const std::optional<RezozeIdentity::Found>& found);

}  // namespace nuvik::host
