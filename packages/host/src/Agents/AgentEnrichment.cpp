#include "Agents/AgentEnrichment.hpp"

#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {

AgentEnrichment AgentEnrichment::make(AgentKind agent, SessionState state, StatusSource statusSource,
                                      std::optional<std::string> agentSessionID, std::optional<std::string> title,
                                      std::optional<Date> updatedAt, std::optional<std::string> cwd,
                                      std::optional<std::string> preview, std::optional<std::string> transcriptPath,
                                      std::optional<Date> lastActivityAt, std::optional<std::string> activityLine,
                                      std::optional<std::vector<SubagentSummary>> subagents,
                                      std::optional<SessionModel> model) {
    AgentEnrichment record;
    record.agent = agent;
    record.agentSessionID = std::move(agentSessionID);
    record.title = std::move(title);
    record.state = std::move(state);
    record.statusSource = statusSource;
    record.updatedAt = updatedAt;
    record.cwd = std::move(cwd);
    record.preview = std::move(preview);
    record.transcriptPath = std::move(transcriptPath);
    record.lastActivityAt = lastActivityAt;
    record.activityLine = std::move(activityLine);
    record.subagents = std::move(subagents);
    record.model = std::move(model);
    return record;
}

std::string AgentEnrichment::oneLine(std::string_view input) {
    return WireLimits::truncate(nuvik::text::collapsedWhiteSpace(input), 200);
}

}  // namespace nuvik::host
