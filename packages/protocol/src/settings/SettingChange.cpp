#include "nuvik/settings/SettingChange.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_ENVELOPE(SettingValue)
NUVIK_WIRE_RECORD(SettingChange)

namespace HostSettingKey {
bool isKey(std::string_view key) { return std::ranges::find(all, key) != all.end(); }
bool isStringKey(std::string_view key) { return std::ranges::find(stringKeys, key) != stringKeys.end(); }
}  // namespace HostSettingKey

}  // namespace nuvik
