#include "Hooks/HookBodyFields.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace nuvik::host::HookBodyFields {

namespace {
using Json = nlohmann::json;

// The member, or none when missing or null.
const Json* member(const Json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}
}  // namespace

std::expected<Json, HookParseError> object(std::string_view body, std::size_t maximumBytes) {
    if (body.size() > maximumBytes) return std::unexpected(HookParseError::tooLarge);
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(HookParseError::malformed);
    return parsed;
}

bool read(const Json& object, std::string_view key, std::optional<std::string>& out) {
    out.reset();
    const Json* value = member(object, key);
    if (!value) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool read(const Json& object, std::string_view key, std::optional<bool>& out) {
    out.reset();
    const Json* value = member(object, key);
    if (!value) return true;
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

bool read(const Json& object, std::string_view key, std::optional<std::int64_t>& out) {
    out.reset();
    const Json* value = member(object, key);
    if (!value) return true;
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(n);
        return true;
    }
    if (value->is_number_integer()) {
        out = value->get<std::int64_t>();
        return true;
    }
    if (value->is_number_float()) {
        // 3.0 is the integer 3; 3.5 and out-of-range numbers are not integers.
        double d = value->get<double>();
        if (std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return false;
        out = static_cast<std::int64_t>(d);
        return true;
    }
    return false;
}

bool read(const Json& object, std::string_view key, std::optional<JSONValue>& out) {
    out.reset();
    const Json* value = member(object, key);
    if (!value) return true;
    out = JSONValue::decode(*value);
    return out.has_value();
}

bool has(const Json& object, std::string_view key) { return object.find(std::string(key)) != object.end(); }

}  // namespace nuvik::host::HookBodyFields
