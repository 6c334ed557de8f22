#include "nuvik/usage/UsageLimits.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(UsageWindowSample)
NUVIK_WIRE_RECORD(UsageWindow)
NUVIK_WIRE_RECORD(UsageLimits)

std::optional<double> UsageWindowObservation::percent() const {
    if (auto* c = std::get_if<Current>(&value)) return c->percent;
    if (auto* l = std::get_if<LastKnown>(&value)) return l->percent;
    return std::nullopt;
}

UsageWindowObservation UsageWindow::observation(Date now) const {
    using O = Observation;
    if (resetsAt && *resetsAt <= now) return {O::Reset{}};
    if (agent == "claude" && capturedAt) {
        std::optional<double> percent = lastKnownPercent;
        if (!percent) {
            bool fresh = now - *capturedAt < claudeFreshInterval;  // a future capture is fresh
            if (!fresh) {
                if (!percentUsed) return {O::Unknown{}};
                percent = percentUsed;
            }
        }
        if (percent) {
            if (!resetsAt) return {O::Unknown{}};
            return {O::LastKnown{*percent, *capturedAt}};
        }
    }
    if (percentUsed) return {O::Current{*percentUsed}};
    return {O::Unknown{}};
}

namespace {

std::vector<std::string> partsBeforeLast(const std::string& id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= id.size()) {
        auto colon = id.find(':', start);
        auto end = colon == std::string::npos ? id.size() : colon;
        if (end > start) parts.push_back(id.substr(start, end - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (!parts.empty()) parts.pop_back();
    return parts;
}

bool modelsCompatible(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
}

}  // namespace

bool UsageWindow::matchesWindowIdentity(const UsageWindow& other) const {
    if (agent != other.agent || windowMinutes != other.windowMinutes) return false;
    if (plan && other.plan && *plan != *other.plan) return false;
    if (agent == "codex" && windowMinutes)
        return modelsCompatible(model, other.model) && partsBeforeLast(id) == partsBeforeLast(other.id);
    if (agent == "gemini" && windowMinutes) return modelsCompatible(model, other.model);
    return id == other.id && model == other.model;
}

bool UsageWindow::matchesAccountWindow(const UsageWindow& other, Date now) const {
    if (!matchesWindowIdentity(other)) return false;
    bool closeResets = false;
    if (resetsAt && other.resetsAt && *resetsAt > now && *other.resetsAt > now) {
        auto apart = *resetsAt > *other.resetsAt ? *resetsAt - *other.resetsAt : *other.resetsAt - *resetsAt;
        closeResets = apart <= std::chrono::seconds(300);
    }
    auto isLastKnown = [&](const UsageWindow& w) {
        return std::holds_alternative<Observation::LastKnown>(w.observation(now).value);
    };
    if (isLastKnown(*this) || isLastKnown(other)) return closeResets;
    if (!resetsAt || !other.resetsAt || *resetsAt <= now || *other.resetsAt <= now) return true;
    return closeResets;
}

}  // namespace nuvik
