#pragma once
// One JSON document of an agent's file, for the Claude readers' .cpp files.
#include <string_view>

#include <nlohmann/json.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik::host::ClaudeJSON {

// The parsed value, or a discarded value when the bytes are not JSON or nest
// deeper than 512 levels (walking such a value later recurses per level).
inline Json parse(std::string_view bytes) {
    bool tooDeep = false;
    auto value = Json::parse(
        bytes,
        [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > 512) tooDeep = true;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    if (tooDeep) return Json(Json::value_t::discarded);
    return value;
}

}  // namespace nuvik::host::ClaudeJSON
