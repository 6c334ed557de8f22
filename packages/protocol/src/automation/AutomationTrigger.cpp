#include "nuvik/automation/AutomationTrigger.hpp"

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_ENVELOPE(AutomationTrigger)

namespace {
struct Label {
    std::string operator()(const AutomationTriggerIntervalMinutes& t) const {
        const std::int64_t minutes = t._0;
        if (minutes >= 60 && minutes % 60 == 0) {
            if (minutes == 60) return "Every hour";
            return fmt::format("Every {} hours", minutes / 60);
        }
        return fmt::format("Every {} min", minutes);
    }
    std::string operator()(const AutomationTriggerDailyAt& t) const {
        // One leading zero for anything up to 9, as the clients show it.
        auto twoDigits = [](std::int64_t n) { return n <= 9 ? fmt::format("0{}", n) : fmt::format("{}", n); };
        return "Daily at " + twoDigits(t.hour) + ":" + twoDigits(t.minute);
    }
    std::string operator()(const AutomationTriggerPrReviewComments&) const { return "On PR review comments"; }
    std::string operator()(const AutomationTriggerCiFailure&) const { return "On CI failure"; }
};
}  // namespace

std::string AutomationTrigger::displayLabel() const { return std::visit(Label{}, static_cast<const variant&>(*this)); }

bool AutomationTrigger::requiresGitHubLookups() const {
    return std::holds_alternative<AutomationTriggerPrReviewComments>(*this) ||
           std::holds_alternative<AutomationTriggerCiFailure>(*this);
}

}  // namespace nuvik

std::size_t std::hash<nuvik::AutomationTrigger>::operator()(const nuvik::AutomationTrigger& trigger) const noexcept {
    using namespace nuvik;
    std::size_t seed = 0;
    boost::hash_combine(seed, trigger.index());
    std::visit(
        [&](const auto& c) {
            using C = std::remove_cvref_t<decltype(c)>;
            if constexpr (std::is_same_v<C, AutomationTriggerIntervalMinutes>) {
                boost::hash_combine(seed, c._0);
            } else if constexpr (std::is_same_v<C, AutomationTriggerDailyAt>) {
                boost::hash_combine(seed, c.hour);
                boost::hash_combine(seed, c.minute);
            } else {
                boost::hash_combine(seed, c.repoPath);
            }
        },
        static_cast<const AutomationTrigger::variant&>(trigger));
    return seed;
}
