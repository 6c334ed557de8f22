#pragma once
// A parsed `nuvik-host automations` subcommand; `json` asks for the reply's
// JSON in place of the short text.
#include <string>
#include <variant>

#include "nuvik/automation/AutomationRule.hpp"

namespace nuvik::host::NuvikCommandLine {

namespace AutomationActionCase {
struct List {
    bool json = false;
    bool operator==(const List&) const = default;
};
struct Status {
    bool json = false;
    bool operator==(const Status&) const = default;
};
struct Add {
    AutomationRule rule;  // already validated
    bool json = false;
    bool operator==(const Add&) const = default;
};
struct Enable {
    std::string id;
    bool json = false;
    bool operator==(const Enable&) const = default;
};
struct Disable {
    std::string id;
    bool json = false;
    bool operator==(const Disable&) const = default;
};
struct Delete {
    std::string id;
    bool json = false;
    bool operator==(const Delete&) const = default;
};
struct RunNow {
    std::string id;
    bool json = false;
    bool operator==(const RunNow&) const = default;
};
}  // namespace AutomationActionCase

using AutomationAction =
    std::variant<AutomationActionCase::List, AutomationActionCase::Status, AutomationActionCase::Add,
                 AutomationActionCase::Enable, AutomationActionCase::Disable, AutomationActionCase::Delete,
                 AutomationActionCase::RunNow>;

}  // namespace nuvik::host::NuvikCommandLine
