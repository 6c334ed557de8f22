#include "Agents/AgentEnrichment.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
    const std::string text = nuvik::text::validUTF8(input);
    std::string joined;
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t start = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            flush();
        } else {
            word.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(index - start));
        }
    }
    flush();
    return WireLimits::truncate(joined, 200);
}

}  // namespace nuvik::host
