#pragma once
// How much of each usage window of the agents' subscriptions is used, and
// the two judgements every consumer of a reading shares.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct UsageWindowSample {
    Date at{};
    double percent = 0;
    bool operator==(const UsageWindowSample&) const = default;
};
BOOST_DESCRIBE_STRUCT(UsageWindowSample, (), (at, percent))
NUVIK_WIRE_CODABLE(UsageWindowSample);

// What a window's percentage means at a moment.
struct UsageWindowObservation {
    struct Current {
        double percent = 0;
        bool operator==(const Current&) const = default;
    };
    struct LastKnown {
        double percent = 0;
        Date observedAt{};
        bool operator==(const LastKnown&) const = default;
    };
    struct Reset {
        bool operator==(const Reset&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Current, LastKnown, Reset, Unknown> value;

    std::optional<double> percent() const;
    bool operator==(const UsageWindowObservation&) const = default;
};

struct UsageWindow {
    using Sample = UsageWindowSample;
    using Observation = UsageWindowObservation;

    // How long after its capture a Claude reading counts as current.
    static constexpr std::chrono::seconds claudeFreshInterval{3600};

    std::string id;  // reader's parts joined by ":"
    std::string agent;
    std::optional<std::int64_t> windowMinutes;
    std::optional<std::string> model;
    std::optional<double> percentUsed;
    std::optional<double> lastKnownPercent;
    std::optional<Date> resetsAt;
    std::optional<std::string> plan;
    std::optional<Date> capturedAt;
    std::optional<std::vector<Sample>> history;

    Observation observation(Date now) const;
    // Whether the two describe the same window of the same account.
    bool matchesAccountWindow(const UsageWindow& other, Date now) const;

    bool operator==(const UsageWindow&) const = default;

private:
    bool matchesWindowIdentity(const UsageWindow& other) const;
};
BOOST_DESCRIBE_STRUCT(UsageWindow, (),
                      (id, agent, windowMinutes, model, percentUsed, lastKnownPercent, resetsAt, plan, capturedAt,
                       history))
NUVIK_WIRE_CODABLE(UsageWindow);

struct UsageLimits {
    std::vector<UsageWindow> windows;
    Date asOf{};
    bool operator==(const UsageLimits&) const = default;
};
BOOST_DESCRIBE_STRUCT(UsageLimits, (), (windows, asOf))
NUVIK_WIRE_CODABLE(UsageLimits);

}  // namespace nuvik
