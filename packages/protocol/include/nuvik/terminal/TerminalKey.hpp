#pragma once
// The closed list of keys a client may send, and the key sheet's input. A
// client never sends raw terminal bytes.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"
#include "nuvik/session/SessionCapabilities.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik {

// Declaration order is the order of TerminalKeys::allCases(). The digits and
// yes/no travel as the character they type ("1", "y"); every other key as
// its case name.
enum class TerminalKey {
    enter, escape, tab, shiftTab, up, down, left, right, ctrlC,
    one, two, three, yes, no, backspace, four, five, six, seven, eight, nine,
    ctrlA, ctrlB, ctrlD, ctrlE, ctrlF, ctrlG, ctrlH, ctrlI, ctrlJ, ctrlK, ctrlL, ctrlM,
    ctrlN, ctrlO, ctrlP, ctrlQ, ctrlR, ctrlS, ctrlT, ctrlU, ctrlV, ctrlW, ctrlX, ctrlY, ctrlZ,
};
BOOST_DESCRIBE_ENUM(TerminalKey, enter, escape, tab, shiftTab, up, down, left, right, ctrlC, one, two, three, yes, no,
                    backspace, four, five, six, seven, eight, nine, ctrlA, ctrlB, ctrlD, ctrlE, ctrlF, ctrlG, ctrlH,
                    ctrlI, ctrlJ, ctrlK, ctrlL, ctrlM, ctrlN, ctrlO, ctrlP, ctrlQ, ctrlR, ctrlS, ctrlT, ctrlU, ctrlV,
                    ctrlW, ctrlX, ctrlY, ctrlZ)
NUVIK_WIRE_RAW_ENUM_CODABLE(TerminalKey);

namespace TerminalKeys {
// All 46 keys, in declaration order.
const std::vector<TerminalKey>& allCases();
// one to nine.
const std::vector<TerminalKey>& digits();
// ctrlA to ctrlZ in alphabetical order, ctrlC included.
const std::vector<TerminalKey>& controlKeys();
// The control key of one ASCII letter of either case; none for anything else
// (a digit, white space, a letter outside ASCII, several characters).
std::optional<TerminalKey> control(std::string_view character);
}  // namespace TerminalKeys

// The lower-case letter of a control key; none for every other key.
std::optional<char> controlLetter(TerminalKey key);

struct TerminalSheetInputKey {
    static constexpr std::string_view wireCase = "key";
    TerminalKey _0 = TerminalKey::enter;
    bool operator==(const TerminalSheetInputKey&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalSheetInputKey, (), (_0))

// The paste text is passed on as it is; the writers that put it into a
// terminal guard the bracketed-paste markers and the size.
struct TerminalSheetInputPaste {
    static constexpr std::string_view wireCase = "paste";
    std::string _0;
    bool operator==(const TerminalSheetInputPaste&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalSheetInputPaste, (), (_0))

struct TerminalSheetInput : std::variant<TerminalSheetInputKey, TerminalSheetInputPaste> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(TerminalSheetInput);

// Whether a session row may be offered the key sheet: nothing waits on a
// permission or a question, and the session takes keys.
bool acceptsSheetInput(bool hasPendingPermission, const SessionState& state, SessionCapabilities capabilities);

}  // namespace nuvik
