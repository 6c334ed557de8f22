#include "nuvik/settings/DetectedTool.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

std::string_view rawValue(DetectedToolKind value) {
    return coding::rawValueIn(coding::describedRawTable<DetectedToolKind>(), value);
}

std::optional<DetectedToolKind> parseRawValue(std::string_view raw, DetectedToolKind*) {
    return coding::caseIn(coding::describedRawTable<DetectedToolKind>(), raw);
}

void wireEncode(Json& out, const DetectedToolKind& value, CodingPath& path) {
    coding::encodeRawEnum(out, value, coding::describedRawTable<DetectedToolKind>(), path);
}

void wireDecode(const Json& in, DetectedToolKind& value, CodingPath& path) {
    std::string raw;
    coding::decodeValue(in, raw, path);
    value = fromRawValue<DetectedToolKind>(raw).value_or(DetectedToolKind::unknown);
}

NUVIK_WIRE_RAW_ENUM(DetectedToolState)
NUVIK_WIRE_RECORD(DetectedTool)
NUVIK_WIRE_RECORD(PairedDeviceInfo)
NUVIK_WIRE_RAW_ENUM(HookFileChangeChange)
NUVIK_WIRE_RECORD(HookFileChange)
NUVIK_WIRE_RAW_ENUM(HookPlanAction)
NUVIK_WIRE_RECORD(HookPlan)

bool HookPlan::changesAnything() const {
    return std::ranges::any_of(files, [](const HookFileChange& f) { return f.change != HookFileChange::Change::unchanged; });
}

}  // namespace nuvik
