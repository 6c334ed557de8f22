#pragma once
// Reading fields of agents' JSON records, where any field may be missing or
// of another type than expected: such a field reads as absent.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::TranscriptFields {

// The member `key` of an object; null when missing or when `value` is no object.
inline const Json& field(const Json& value, std::string_view key) {
    static const Json missing;
    if (!value.is_object()) return missing;
    const auto found = value.find(key);
    return found == value.end() ? missing : *found;
}

inline const std::string* text(const Json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

inline bool isText(const Json& value, std::string_view expected) {
    const auto* s = text(value);
    return s && *s == expected;
}

// Only the JSON value true; 1 or "true" do not count.
inline bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// A whole number within 64 bits, also when written with a fraction of zero
// ("1500.0"), as other programs' JSON writers sometimes do.
inline std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A list whose every element is an object (an empty list too).
inline bool isListOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_object()) return false;
    return true;
}

}  // namespace nuvik::host::TranscriptFields
