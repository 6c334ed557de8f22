#pragma once
// The calendar days of the Today card: where a day starts and where the next
// one does, in a time zone. Dates are seconds since 2001-01-01T00:00:00 UTC.
#include <memory>
#include <optional>

namespace nuvik::host {

class TodayCalendar {
public:
    // Seconds between 1970-01-01 and 2001-01-01, UTC.
    static constexpr double referenceOffset = 978'307'200;

    virtual ~TodayCalendar() = default;
    // The start of the calendar day that holds `date`.
    virtual std::optional<double> startOfDay(double date) const = 0;
    // The same wall-clock time one calendar day later (23 or 25 hours across
    // a change of daylight saving time).
    virtual std::optional<double> addingOneDay(double date) const = 0;

    // The time zone of the process (TZ, else the system's).
    static std::shared_ptr<const TodayCalendar> local();
    // A zone at a fixed distance from UTC, without daylight saving time.
    static std::shared_ptr<const TodayCalendar> fixed(int secondsEastOfUTC);
};

}  // namespace nuvik::host
