#pragma once
// One parsed `nuvik-host` command line.
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Automations/AutomationAction.hpp"
#include "nuvik/push/PushEnvironment.hpp"
#include "nuvik/settings/KeepAwakeMode.hpp"

namespace nuvik::host::NuvikCommandLine {

enum class VelmorAction { enable, disable, status };

namespace CommandCase {
struct Serve {
    std::optional<int> port;
    bool fixtures = false;
    bool push = false;
    bool operator==(const Serve&) const = default;
};
struct PushTest {
    std::optional<PushEnvironment> environment;
    bool operator==(const PushTest&) const = default;
};
struct SimPreview {
    std::string title, body;
    bool operator==(const SimPreview&) const = default;
};
struct Pair {
    std::optional<std::string> url;
    bool operator==(const Pair&) const = default;
};
struct ServeRoute {
    std::string action;  // "publish" or "remove"
    bool operator==(const ServeRoute&) const = default;
};
struct KeepAwake {
    std::optional<KeepAwakeMode> mode;  // none: status
    bool operator==(const KeepAwake&) const = default;
};
struct Automations {
    AutomationAction action;
    bool operator==(const Automations&) const = default;
};
struct DevicesRevoke {
    std::string id;
    bool operator==(const DevicesRevoke&) const = default;
};
struct Hooks {
    std::string action;  // "status", "install" or "uninstall"
    bool operator==(const Hooks&) const = default;
};
struct Hook {
    std::string agent;  // "claude" or "codex"
    std::vector<std::string> arguments;
    bool operator==(const Hook&) const = default;
};
struct Tevra {
    std::vector<std::string> arguments;
    bool operator==(const Tevra&) const = default;
};
struct Velmor {
    VelmorAction action;
    bool operator==(const Velmor&) const = default;
};
struct LocalModels {
    bool operator==(const LocalModels&) const = default;
};
struct DevicesList {
    bool operator==(const DevicesList&) const = default;
};
struct Version {
    bool operator==(const Version&) const = default;
};
struct Help {
    bool operator==(const Help&) const = default;
};
}  // namespace CommandCase

using Command = std::variant<CommandCase::Serve, CommandCase::PushTest, CommandCase::SimPreview, CommandCase::Pair,
                             CommandCase::ServeRoute, CommandCase::KeepAwake, CommandCase::Automations,
                             CommandCase::DevicesRevoke, CommandCase::Hooks, CommandCase::Hook, CommandCase::Tevra,
                             CommandCase::Velmor, CommandCase::LocalModels, CommandCase::DevicesList,
                             CommandCase::Version, CommandCase::Help>;

// A command-line mistake: reported with the usage text, status 64.
struct ParseError {
    std::string message;
    bool operator==(const ParseError&) const = default;
};

// A failure while carrying a command out: "nuvik-host: " + message, status 1.
struct RunError {
    std::string message;
    bool operator==(const RunError&) const = default;
};

using CommandError = std::variant<ParseError, RunError>;

}  // namespace nuvik::host::NuvikCommandLine
