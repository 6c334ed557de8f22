#include "nuvik/settings/KeepAwakeMode.hpp"

#include "nuvik/coding/WireCoder.hpp"

namespace nuvik {

NUVIK_WIRE_RAW_ENUM(KeepAwakeMode)

std::string_view title(KeepAwakeMode mode) {
    switch (mode) {
        case KeepAwakeMode::off: return "Off";
        case KeepAwakeMode::whileWorking: return "While Working";
        case KeepAwakeMode::always: return "Always";
    }
    return {};
}

std::string_view detailText(KeepAwakeMode mode) {
    switch (mode) {
        case KeepAwakeMode::off: return "Allow normal macOS sleep.";
        case KeepAwakeMode::whileWorking:
            return "Keep the Mac awake while any agent is working. The screen can still lock.";
        case KeepAwakeMode::always: return "Keep the Mac awake whenever the host is running. The screen can still lock.";
    }
    return {};
}

}  // namespace nuvik
