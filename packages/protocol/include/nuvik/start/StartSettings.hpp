#pragma once
// Launch settings a client chooses for a new agent: model, effort and
// permission mode.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik {

struct StartModelOption {
    std::string name;
    std::vector<std::string> efforts;

    bool operator==(const StartModelOption&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartModelOption, (), (name, efforts))
NUVIK_WIRE_CODABLE(StartModelOption);

enum class StartPermission { plan, acceptEdits, readOnly, workspaceWrite };
BOOST_DESCRIBE_ENUM(StartPermission, plan, acceptEdits, readOnly, workspaceWrite)
NUVIK_WIRE_RAW_ENUM_CODABLE(StartPermission);

inline constexpr std::array<StartPermission, 4> allStartPermissions{
    StartPermission::plan, StartPermission::acceptEdits, StartPermission::readOnly,
    StartPermission::workspaceWrite};

// The fixed command-line arguments of a mode.
const std::vector<std::string>& permissionArguments(StartPermission permission);
// The modes an agent accepts, in display order.
const std::vector<StartPermission>& permissionChoices(StartAgent agent);

struct StartSettings {
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<StartPermission> permission;

    // Whether these settings may launch `agent` with the host's model options:
    // the permission must be one of the agent's choices, and model and effort
    // must be on both the fixed lists and the offered options.
    bool supported(StartAgent agent, const std::vector<StartModelOption>& options) const;

    // The only way settings reach an agent's command line: the arguments for
    // supported settings, none for anything else. Model and effort come from
    // the client, so they are never appended unchecked; the vector is exec'd
    // as it is, never joined into a shell line.
    std::optional<std::vector<std::string>> launchArguments(StartAgent agent,
                                                            const std::vector<StartModelOption>& options) const;

    bool operator==(const StartSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(StartSettings, (), (model, effort, permission))
NUVIK_WIRE_CODABLE(StartSettings);

}  // namespace nuvik
