#pragma once
// Rows of the host's settings screen: detected tools, paired devices, and
// reviewable plans for installing or removing the agents' hooks.
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

// Decodes tolerantly: a kind this build does not know reads as unknown.
enum class DetectedToolKind { agentHooks, terminal, integration, network, developerTool, agent, unknown };
BOOST_DESCRIBE_ENUM(DetectedToolKind, agentHooks, terminal, integration, network, developerTool, agent, unknown)
NUVIK_WIRE_RAW_ENUM_CODABLE(DetectedToolKind);

enum class DetectedToolState { connected, notInstalled, available, needsOptIn, needsUpdate, off };
BOOST_DESCRIBE_ENUM(DetectedToolState, connected, notInstalled, available, needsOptIn, needsUpdate, off)
NUVIK_WIRE_RAW_ENUM_CODABLE(DetectedToolState);

struct DetectedTool {
    using Kind = DetectedToolKind;
    using State = DetectedToolState;

    std::string id;
    std::string name;
    Kind kind = Kind::unknown;
    State state = State::notInstalled;
    std::optional<std::string> hint;  // one whole sentence; none for a row in good order

    bool operator==(const DetectedTool&) const = default;
};
BOOST_DESCRIBE_STRUCT(DetectedTool, (), (id, name, kind, state, hint))
NUVIK_WIRE_CODABLE(DetectedTool);

struct PairedDeviceInfo {
    std::string id;
    std::string name;
    Date pairedAt{};
    bool hasPush = false;
    bool isThisDevice = false;

    bool operator==(const PairedDeviceInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(PairedDeviceInfo, (), (id, name, pairedAt, hasPush, isThisDevice))
NUVIK_WIRE_CODABLE(PairedDeviceInfo);

enum class HookFileChangeChange { create, modify, unchanged };
BOOST_DESCRIBE_ENUM(HookFileChangeChange, create, modify, unchanged)
NUVIK_WIRE_RAW_ENUM_CODABLE(HookFileChangeChange);

struct HookFileChange {
    using Change = HookFileChangeChange;

    std::string agent;  // "claude" or "codex"
    std::string path;   // with "~" for the home directory
    Change change = Change::unchanged;
    std::vector<std::string> eventsAdded;
    std::vector<std::string> eventsRemoved;
    std::optional<std::string> backupPath;  // only with modify

    bool operator==(const HookFileChange&) const = default;
};
BOOST_DESCRIBE_STRUCT(HookFileChange, (), (agent, path, change, eventsAdded, eventsRemoved, backupPath))
NUVIK_WIRE_CODABLE(HookFileChange);

enum class HookPlanAction { install, uninstall };
BOOST_DESCRIBE_ENUM(HookPlanAction, install, uninstall)
NUVIK_WIRE_RAW_ENUM_CODABLE(HookPlanAction);

struct HookPlan {
    using Action = HookPlanAction;

    std::string id;
    Action action = Action::install;
    std::vector<HookFileChange> files;
    Date expiresAt{};

    bool changesAnything() const;
    bool operator==(const HookPlan&) const = default;
};
BOOST_DESCRIBE_STRUCT(HookPlan, (), (id, action, files, expiresAt))
NUVIK_WIRE_CODABLE(HookPlan);

}  // namespace nuvik
