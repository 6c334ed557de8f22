#include "nuvik/terminal/TerminalKey.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {
namespace {

coding::RawTable<TerminalKey> terminalKeyTable() {
    auto table = coding::describedRawTable<TerminalKey>();
    for (auto& [key, raw] : table) {
        switch (key) {
            case TerminalKey::one: raw = "1"; break;
            case TerminalKey::two: raw = "2"; break;
            case TerminalKey::three: raw = "3"; break;
            case TerminalKey::four: raw = "4"; break;
            case TerminalKey::five: raw = "5"; break;
            case TerminalKey::six: raw = "6"; break;
            case TerminalKey::seven: raw = "7"; break;
            case TerminalKey::eight: raw = "8"; break;
            case TerminalKey::nine: raw = "9"; break;
            case TerminalKey::yes: raw = "y"; break;
            case TerminalKey::no: raw = "n"; break;
            default: break;
        }
    }
    return table;
}

}  // namespace

NUVIK_WIRE_RAW_ENUM_TABLE(TerminalKey, terminalKeyTable())

NUVIK_WIRE_RECORD(TerminalSheetInputKey)
NUVIK_WIRE_RECORD(TerminalSheetInputPaste)
NUVIK_WIRE_ENVELOPE(TerminalSheetInput)

namespace TerminalKeys {

const std::vector<TerminalKey>& allCases() {
    static const std::vector<TerminalKey> keys = [] {
        std::vector<TerminalKey> all;
        for (const auto& entry : terminalKeyTable()) all.push_back(entry.first);
        return all;
    }();
    return keys;
}

const std::vector<TerminalKey>& digits() {
    static const std::vector<TerminalKey> keys{TerminalKey::one,  TerminalKey::two,   TerminalKey::three,
                                               TerminalKey::four, TerminalKey::five,  TerminalKey::six,
                                               TerminalKey::seven, TerminalKey::eight, TerminalKey::nine};
    return keys;
}

const std::vector<TerminalKey>& controlKeys() {
    static const std::vector<TerminalKey> keys = [] {
        std::vector<TerminalKey> all;
        for (char letter = 'a'; letter <= 'z'; ++letter) all.push_back(*control(std::string_view(&letter, 1)));
        return all;
    }();
    return keys;
}

std::optional<TerminalKey> control(std::string_view character) {
    if (character.size() != 1) return std::nullopt;
    char c = character.front();
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    return fromRawValue<TerminalKey>(std::string("ctrl") + c);
}

}  // namespace TerminalKeys

std::optional<char> controlLetter(TerminalKey key) {
    std::string_view raw = rawValue(key);
    if (raw.size() != 5 || !raw.starts_with("ctrl")) return std::nullopt;
    char last = raw.back();
    if (last < 'A' || last > 'Z') return std::nullopt;
    return static_cast<char>(last - 'A' + 'a');
}

bool acceptsSheetInput(bool hasPendingPermission, const SessionState& state, SessionCapabilities capabilities) {
    if (hasPendingPermission) return false;
    auto reason = state.needsYouReason();
    if (reason == NeedsYouReason::permission || reason == NeedsYouReason::question) return false;
    return capabilities.contains(SessionCapabilities::sendKeys);
}

}  // namespace nuvik
