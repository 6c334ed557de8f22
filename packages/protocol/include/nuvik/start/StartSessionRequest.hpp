#pragma once
// What a client asks when it starts or resumes an agent, and the offer to
// restart a keeper session's program.
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik {

struct StartPlace {
    std::string repoId;
    std::string path;
    std::optional<std::string> newBranch;

    bool operator==(const StartPlace&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartPlace, (), (repoId, path, newBranch))
NUVIK_WIRE_CODABLE(StartPlace);

struct StartSessionRequest {
    std::string sourceId;
    std::string targetId;
    StartPlace place;
    StartAgent agent = StartAgent::claude;
    std::string brief;

    bool operator==(const StartSessionRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartSessionRequest, (), (sourceId, targetId, place, agent, brief))
NUVIK_WIRE_CODABLE(StartSessionRequest);

struct ResumeSessionRequest {
    StartSessionRequest start;
    std::string conversationId;

    bool operator==(const ResumeSessionRequest&) const = default;
};
BOOST_DESCRIBE_STRUCT(ResumeSessionRequest, (), (start, conversationId))
NUVIK_WIRE_CODABLE(ResumeSessionRequest);

struct RezozeResumeOffer {
    std::string revision;
    std::string command;

    bool operator==(const RezozeResumeOffer&) const = default;
    auto operator<=>(const RezozeResumeOffer&) const = default;
};
BOOST_DESCRIBE_STRUCT(RezozeResumeOffer, (), (revision, command))
NUVIK_WIRE_CODABLE(RezozeResumeOffer);

}  // namespace nuvik
