#include "Files/ISODate.hpp"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

namespace nuvik::host::ISODate {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "+hhmm" at the end becomes "+hh:mm", the offset form the date coding reads.
std::optional<std::string> withColonInOffset(std::string_view text) {
    if (text.size() < 5) return std::nullopt;
    const auto offset = text.substr(text.size() - 5);
    if ((offset[0] != '+' && offset[0] != '-') || !isDigit(offset[1]) || !isDigit(offset[2]) || !isDigit(offset[3]) ||
        !isDigit(offset[4]))
        return std::nullopt;
    std::string fixed(text.substr(0, text.size() - 2));
    fixed += ':';
    fixed.append(offset.substr(3));
    return fixed;
}

}  // namespace

std::optional<Date> parse(std::string_view text) {
    if (auto date = DateCoding::parseLenient(text)) return date;
    if (auto fixed = withColonInOffset(text)) return DateCoding::parseLenient(*fixed);
    return std::nullopt;
}

std::optional<Date> parse(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse(std::string_view(value.get_ref<const std::string&>()));
}

std::optional<Date> fromMilliseconds(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    const double seconds = value.get<double>() / 1000.0;
    const double micros = std::round(seconds * 1e6);
    // Beyond what a date can hold: no date rather than an overflow.
    if (!std::isfinite(micros) || std::fabs(micros) >= 9.0e18) return std::nullopt;
    return Date{std::chrono::microseconds{static_cast<std::int64_t>(micros)}};
}

}  // namespace nuvik::host::ISODate
