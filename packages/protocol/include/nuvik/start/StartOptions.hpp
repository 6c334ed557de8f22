#pragma once
// The host's answer to a request for the start options of a folder.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"
#include "nuvik/start/StartSettings.hpp"

namespace nuvik {

struct StartTarget {
    std::string id;
    std::string sourceId;
    std::string title;

    bool operator==(const StartTarget&) const = default;
    auto operator<=>(const StartTarget&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartTarget, (), (id, sourceId, title))
NUVIK_WIRE_CODABLE(StartTarget);

struct RecentConversation {
    std::string id;
    StartAgent agent = StartAgent::claude;
    std::string title;
    Date updatedAt{};

    bool operator==(const RecentConversation&) const = default;
};
BOOST_DESCRIBE_STRUCT(RecentConversation, (), (id, agent, title, updatedAt))
NUVIK_WIRE_CODABLE(RecentConversation);

struct StartOptions {
    std::string requestId;
    std::string repoId;
    std::string path;
    std::vector<StartTarget> targets;
    std::vector<RecentConversation> conversations;
    std::optional<std::string> managedShell;
    std::optional<bool> supportsOpenCode;
    // Keyed by the agent's raw value; unknown keys are kept.
    std::optional<std::map<std::string, std::vector<StartModelOption>>> launchModels;
    std::optional<std::map<std::string, std::vector<StartPermission>>> permissionModes;

    bool operator==(const StartOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartOptions, (),
                      (requestId, repoId, path, targets, conversations, managedShell, supportsOpenCode, launchModels,
                       permissionModes))
NUVIK_WIRE_CODABLE(StartOptions);

}  // namespace nuvik
