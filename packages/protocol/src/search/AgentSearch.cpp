#include "nuvik/search/AgentSearch.hpp"

#include <algorithm>
#include <cctype>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_ENVELOPE(AgentSearchScope)
NUVIK_WIRE_RECORD(AgentSearchHit)
NUVIK_WIRE_RECORD(AgentSearchPage)

std::vector<std::string> agentResumeArguments(StartAgent agent, const UUID& sessionId) {
    std::string id = sessionId.uuidString();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {std::string(rawValue(agent)), agent == StartAgent::claude ? "--resume" : "resume", std::move(id)};
}

AgentSearchHit::AgentSearchHit(std::string title, std::string snippet, StartAgent agent, std::string folder,
                               std::string worktree, std::string project, std::int64_t messageCount, bool sampled,
                               Date lastActivity, UUID sessionId)
    : title(std::move(title)),
      snippet(std::move(snippet)),
      agent(agent),
      folder(std::move(folder)),
      worktree(std::move(worktree)),
      project(std::move(project)),
      sampled(sampled),
      messageCount(messageCount),
      lastActivity(lastActivity),
      sessionId(sessionId),
      resumeCommand(agentResumeArguments(agent, sessionId)) {}

}  // namespace nuvik
