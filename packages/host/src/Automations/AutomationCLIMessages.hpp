#pragma once
// The exchange of `nuvik-host automations` with the running host on POST
// /cli/automations: one request, one reply, each a one-key JSON envelope.
#include <string>
#include <string_view>
#include <variant>

#include <boost/describe/class.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/automation/AutomationRule.hpp"
#include "nuvik/automation/AutomationsSnapshot.hpp"

namespace nuvik::host {

inline constexpr std::string_view automationCLIRoute = "/cli/automations";

struct AutomationCLIRequestList {
    static constexpr std::string_view wireCase = "list";
    bool operator==(const AutomationCLIRequestList&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIRequestList, (), ())

struct AutomationCLIRequestStatus {
    static constexpr std::string_view wireCase = "status";
    bool operator==(const AutomationCLIRequestStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIRequestStatus, (), ())

struct AutomationCLIRequestUpsert {
    static constexpr std::string_view wireCase = "upsert";
    AutomationRule _0;
    bool operator==(const AutomationCLIRequestUpsert&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIRequestUpsert, (), (_0))

struct AutomationCLIRequestDelete {
    static constexpr std::string_view wireCase = "delete";
    std::string id;
    bool operator==(const AutomationCLIRequestDelete&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIRequestDelete, (), (id))

struct AutomationCLIRequestToggle {
    static constexpr std::string_view wireCase = "toggle";
    std::string id;
    bool enabled = false;
    bool operator==(const AutomationCLIRequestToggle&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIRequestToggle, (), (id, enabled))

struct AutomationCLIRequestRunNow {
    static constexpr std::string_view wireCase = "runNow";
    std::string id;
    bool operator==(const AutomationCLIRequestRunNow&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIRequestRunNow, (), (id))

struct AutomationCLIRequest
    : std::variant<AutomationCLIRequestList, AutomationCLIRequestStatus, AutomationCLIRequestUpsert,
                   AutomationCLIRequestDelete, AutomationCLIRequestToggle, AutomationCLIRequestRunNow> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(AutomationCLIRequest);

struct AutomationCLIResponseSnapshot {
    static constexpr std::string_view wireCase = "snapshot";
    AutomationsSnapshot _0;
    bool operator==(const AutomationCLIResponseSnapshot&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIResponseSnapshot, (), (_0))

struct AutomationCLIResponseUpserted {
    static constexpr std::string_view wireCase = "upserted";
    AutomationRuleUpsertResponse _0;
    bool operator==(const AutomationCLIResponseUpserted&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIResponseUpserted, (), (_0))

struct AutomationCLIResponseDeleted {
    static constexpr std::string_view wireCase = "deleted";
    AutomationDeleteResponse _0;
    bool operator==(const AutomationCLIResponseDeleted&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIResponseDeleted, (), (_0))

struct AutomationCLIResponseRan {
    static constexpr std::string_view wireCase = "ran";
    AutomationRunResponse _0;
    bool operator==(const AutomationCLIResponseRan&) const = default;
};
BOOST_DESCRIBE_STRUCT(AutomationCLIResponseRan, (), (_0))

struct AutomationCLIResponse : std::variant<AutomationCLIResponseSnapshot, AutomationCLIResponseUpserted,
                                            AutomationCLIResponseDeleted, AutomationCLIResponseRan> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(AutomationCLIResponse);

}  // namespace nuvik::host
