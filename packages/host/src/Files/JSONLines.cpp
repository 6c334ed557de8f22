#include "Files/JSONLines.hpp"

#include <nlohmann/json.hpp>

namespace nuvik::host::JSONLines {

namespace {
// Deeper values are refused whole: whoever walks them later (comparison,
// printing) recurses once per level.
constexpr int maxDepth = 512;
}  // namespace

std::vector<Json> objects(std::string_view bytes, std::size_t maxLineBytes) {
    std::vector<Json> result;
    while (!bytes.empty()) {
        const auto lineFeed = bytes.find('\n');
        const auto line = bytes.substr(0, lineFeed);
        bytes.remove_prefix(lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1);
        if (line.empty() || line.size() > maxLineBytes) continue;
        bool tooDeep = false;
        auto value = Json::parse(
            line,
            [&tooDeep](int depth, Json::parse_event_t, Json&) {
                if (depth > maxDepth) tooDeep = true;
                return !tooDeep;
            },
            /*allow_exceptions=*/false);
        if (!tooDeep && value.is_object()) result.push_back(std::move(value));
    }
    return result;
}

}  // namespace nuvik::host::JSONLines
