#pragma once
// Subagents an agent started inside a session: their summaries on the
// session row and one subagent's transcript.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik {

struct SubagentSummary {
    // Read leniently: any other text reads as unknown.
    enum class Status { running, done, failed, stopped, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(Status, running, done, failed, stopped, unknown)

    // Caps of `capped`, in characters.
    static constexpr std::size_t maxTitleCharacters = 200;
    static constexpr std::size_t maxAgentTypeCharacters = 64;
    static constexpr std::size_t maxActivityLineCharacters = 120;

    std::string id;
    std::string title;
    std::optional<std::string> agentType;
    Status status = Status::unknown;
    std::optional<std::string> activityLine;
    std::optional<Date> startedAt;
    std::optional<Date> lastActivityAt;

    // A copy cut to the wire's caps: the id to its first 64 characters with
    // nothing appended, the texts by WireLimits::truncate.
    SubagentSummary capped() const;

    // Display order, stable: running first, then the later of last activity
    // (else start; undated last), then the smaller canonical id.
    static std::vector<SubagentSummary> ordered(std::vector<SubagentSummary> summaries);

    // What a session row carries for these subagents: in display order, at
    // most WireLimits::maxSubagents, each capped, ids distinct (of two that
    // end up equal, the later one in display order is dropped); none in
    // place of an empty list.
    static std::optional<std::vector<SubagentSummary>> rowList(std::optional<std::vector<SubagentSummary>> summaries);

    // How many of a row's subagents are running.
    static std::size_t runningCount(const std::optional<std::vector<SubagentSummary>>& summaries);

    bool operator==(const SubagentSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(SubagentSummary, (),
                      (id, title, agentType, status, activityLine, startedAt, lastActivityAt))
NUVIK_WIRE_RAW_ENUM_CODABLE(SubagentSummary::Status);
NUVIK_WIRE_CODABLE(SubagentSummary);

struct SubagentTranscript {
    std::string sessionId;
    std::string subagentId;
    std::vector<TranscriptEntry> entries;

    bool operator==(const SubagentTranscript&) const = default;
};
BOOST_DESCRIBE_STRUCT(SubagentTranscript, (), (sessionId, subagentId, entries))
NUVIK_WIRE_CODABLE(SubagentTranscript);

}  // namespace nuvik
