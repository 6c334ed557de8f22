#pragma once
// Timestamps as other programs write them in their JSON records.
#include <optional>
#include <string_view>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::ISODate {

// "2026-12-17T08:20:05.123Z", with or without fractional seconds (any number
// of digits), in UTC ("Z") or at an offset written "+hhmm" or "+hh:mm".
// Anything but such a text (a number, an object, null) is absent.
std::optional<Date> parse(const Json& value);
std::optional<Date> parse(std::string_view text);

// A JSON number read as milliseconds since 1970; anything else is absent.
std::optional<Date> fromMilliseconds(const Json& value);

}  // namespace nuvik::host::ISODate
