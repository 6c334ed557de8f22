#include "LocalCommand/LocalCommandText.hpp"

#include <variant>

namespace nuvik::host::LocalCommand {
namespace {

constexpr char escape = '\x1b';
constexpr char bell = '\x07';

bool inRange(char c, unsigned char low, unsigned char high) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
}

// ESC "[", parameter bytes, intermediate bytes, one final byte; an
// unfinished sequence stays (its ESC goes with the control characters).
std::string withoutCSI(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == escape && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && inRange(text[j], 0x30, 0x3F)) ++j;
            while (j < text.size() && inRange(text[j], 0x20, 0x2F)) ++j;
            if (j < text.size() && inRange(text[j], 0x40, 0x7E)) {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// ESC "]" up to and with BEL or ESC "\", or to the end of the text.
std::string withoutOSC(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == escape && i + 1 < text.size() && text[i + 1] == ']') {
            std::size_t j = i + 2;
            while (j < text.size()) {
                if (text[j] == bell) {
                    ++j;
                    break;
                }
                if (text[j] == escape && j + 1 < text.size() && text[j + 1] == '\\') {
                    j += 2;
                    break;
                }
                ++j;
            }
            i = j;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// C0 controls but the line feed, DEL and the C1 controls (U+0080 to U+009F,
// two bytes in UTF-8).
std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) continue;
        if (byte == 0xC2 && i + 1 < text.size() && inRange(text[i + 1], 0x80, 0x9F)) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string plain(std::string_view text) { return withoutControls(withoutOSC(withoutCSI(text))); }

std::string state(const SessionState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, SessionStateNeedsYou>)
                return "needs-you:" + std::string(rawValue(s.reason));
            else return std::string(S::wireCase);
        },
        static_cast<const SessionState::variant&>(state));
}

}  // namespace nuvik::host::LocalCommand
