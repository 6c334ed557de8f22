#pragma once
// Past-session search: what a query covers, one matching conversation and the
// host's page of results.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik {

struct AgentSearchScopeAll {
    static constexpr std::string_view wireCase = "all";
    bool operator==(const AgentSearchScopeAll&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentSearchScopeAll, (), ())

struct AgentSearchScopeWorktree {
    static constexpr std::string_view wireCase = "worktree";
    std::string _0;
    bool operator==(const AgentSearchScopeWorktree&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentSearchScopeWorktree, (), (_0))

struct AgentSearchScopeProject {
    static constexpr std::string_view wireCase = "project";
    std::string _0;
    bool operator==(const AgentSearchScopeProject&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentSearchScopeProject, (), (_0))

struct AgentSearchScope : std::variant<AgentSearchScopeAll, AgentSearchScopeWorktree, AgentSearchScopeProject> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(AgentSearchScope);

// The command that resumes an agent's conversation, built from the agent and
// the conversation id alone: program, resume word, lower-case id.
std::vector<std::string> agentResumeArguments(StartAgent agent, const UUID& sessionId);

struct AgentSearchHit {
    std::string title;
    std::string snippet;
    StartAgent agent = StartAgent::claude;
    std::string folder;
    std::string worktree;
    std::string project;
    bool sampled = false;
    std::int64_t messageCount = 0;
    Date lastActivity{};
    UUID sessionId;
    // As the host sent it. It is shown, never run: a client that resumes a
    // hit runs resumeArguments(), which ignores this list.
    std::vector<std::string> resumeCommand;

    AgentSearchHit() = default;
    AgentSearchHit(std::string title, std::string snippet, StartAgent agent, std::string folder, std::string worktree,
                   std::string project, std::int64_t messageCount, bool sampled, Date lastActivity, UUID sessionId);

    // The argument vector to exec, in `folder`, to resume this conversation.
    std::vector<std::string> resumeArguments() const { return agentResumeArguments(agent, sessionId); }
    // Whether the sent list is the one the agent and id call for.
    bool hasExpectedResumeCommand() const { return resumeCommand == resumeArguments(); }

    bool operator==(const AgentSearchHit&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentSearchHit, (),
                      (title, snippet, agent, folder, worktree, project, sampled, messageCount, lastActivity, sessionId,
                       resumeCommand))
NUVIK_WIRE_CODABLE(AgentSearchHit);

struct AgentSearchPage {
    bool enabled = false;
    std::string indexLocation;
    // True or absent; false is kept apart from absent.
    std::optional<bool> stillIndexing;
    std::vector<AgentSearchHit> results;

    bool operator==(const AgentSearchPage&) const = default;
};
BOOST_DESCRIBE_STRUCT(AgentSearchPage, (), (enabled, indexLocation, stillIndexing, results))
NUVIK_WIRE_CODABLE(AgentSearchPage);

}  // namespace nuvik
