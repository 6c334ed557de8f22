#include "Today/TodayCalendar.hpp"

#include <cmath>
#include <ctime>

namespace nuvik::host {

namespace {

std::optional<std::time_t> unixSeconds(double date) {
    const double seconds = std::floor(date + TodayCalendar::referenceOffset);
    if (!std::isfinite(seconds) || seconds < -9.0e15 || seconds > 9.0e15) return std::nullopt;
    return static_cast<std::time_t>(seconds);
}

class LocalCalendar final : public TodayCalendar {
public:
    std::optional<double> startOfDay(double date) const override {
        auto seconds = unixSeconds(date);
        if (!seconds) return std::nullopt;
        std::tm parts{};
        if (!::localtime_r(&*seconds, &parts)) return std::nullopt;
        parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
        parts.tm_isdst = -1;
        return fromParts(parts);
    }
    std::optional<double> addingOneDay(double date) const override {
        auto seconds = unixSeconds(date);
        if (!seconds) return std::nullopt;
        std::tm parts{};
        if (!::localtime_r(&*seconds, &parts)) return std::nullopt;
        parts.tm_mday += 1;
        parts.tm_isdst = -1;
        auto next = fromParts(parts);
        if (!next) return std::nullopt;
        return *next + (date + referenceOffset - std::floor(date + referenceOffset));
    }

private:
    static std::optional<double> fromParts(std::tm& parts) {
        const std::time_t made = std::mktime(&parts);
        if (made == static_cast<std::time_t>(-1)) return std::nullopt;
        return static_cast<double>(made) - referenceOffset;
    }
};

class FixedCalendar final : public TodayCalendar {
public:
    explicit FixedCalendar(int offset) : offset_(offset) {}
    std::optional<double> startOfDay(double date) const override {
        if (!std::isfinite(date)) return std::nullopt;
        const double local = date + referenceOffset + offset_;
        return std::floor(local / 86'400) * 86'400 - offset_ - referenceOffset;
    }
    std::optional<double> addingOneDay(double date) const override {
        if (!std::isfinite(date)) return std::nullopt;
        return date + 86'400;
    }

private:
    int offset_;
};

}  // namespace

std::shared_ptr<const TodayCalendar> TodayCalendar::local() { return std::make_shared<LocalCalendar>(); }
std::shared_ptr<const TodayCalendar> TodayCalendar::fixed(int secondsEastOfUTC) {
    return std::make_shared<FixedCalendar>(secondsEastOfUTC);
}

}  // namespace nuvik::host
