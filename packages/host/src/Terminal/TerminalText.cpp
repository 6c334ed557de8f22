#include "Terminal/TerminalText.hpp"

#include <algorithm>
#include <cstddef>

#include "Process/CappedBuffer.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host::TerminalText {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the sequence a lead byte starts; bytes that start no sequence count as whole.
std::size_t sequenceLength(unsigned char lead) {
    if ((lead & 0xF8) == 0xF0) return 4;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xE0) == 0xC0) return 2;
    return 1;
}

// One scalar of valid UTF-8 at `i`: its value and its length.
std::pair<char32_t, std::size_t> scalarAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = std::min(sequenceLength(lead), text.size() - i);
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {value, length};
}

bool isControl(char32_t scalar) { return scalar <= 0x1F || (scalar >= 0x7F && scalar <= 0x9F); }
bool isDisallowedControl(char32_t scalar) { return isControl(scalar) && scalar != U'\t' && scalar != U'\n'; }

std::string removingMarkers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto rest = text.substr(i);
        if (rest.starts_with(pasteStart) || rest.starts_with(pasteEnd)) {
            i += pasteStart.size();
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace

std::string screen(std::string_view bytes, std::int64_t maxBytes) {
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0));
    std::string_view kept = bytes.substr(0, std::min(bytes.size(), limit));

    // A character cut in half at the end would decode as replacement characters.
    std::size_t lead = kept.size();
    while (lead > 0 && isContinuation(static_cast<unsigned char>(kept[lead - 1]))) --lead;
    if (lead > 0) {
        const std::size_t start = lead - 1;
        const std::size_t present = kept.size() - start;
        if (present <= 4 && present < sequenceLength(static_cast<unsigned char>(kept[start])))
            kept = kept.substr(0, start);
    }

    std::string text = lossyUTF8(kept);
    if (text.size() > limit) {
        // Replacement characters are 3 bytes: cut again at a scalar boundary.
        std::size_t end = limit;
        while (end > 0 && isContinuation(static_cast<unsigned char>(text[end]))) --end;
        text.resize(end);
    }
    return text;
}

std::string pasteable(std::string_view text) {
    const std::string unmarked = removingMarkers(lossyUTF8(text));
    std::string out;
    out.reserve(unmarked.size());
    bool afterCarriageReturn = false;
    for (std::size_t i = 0; i < unmarked.size();) {
        const auto [scalar, length] = scalarAt(unmarked, i);
        if (scalar == U'\r') {
            out.push_back('\n');
        } else if (scalar == U'\n') {
            if (!afterCarriageReturn) out.push_back('\n');
        } else if (scalar == U'\t' || !isControl(scalar)) {
            out.append(unmarked, i, length);
        }
        afterCarriageReturn = scalar == U'\r';
        i += length;
    }
    return WireLimits::truncate(out, maxPasteCharacters);
}

bool isPasteable(std::string_view text) {
    if (!nuvik::text::isValidUTF8(text)) return false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [scalar, length] = scalarAt(text, i);
        if (isDisallowedControl(scalar)) return false;
        i += length;
    }
    return true;
}

std::optional<std::string> bracketed(std::string_view text) {
    if (!isPasteable(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size() + pasteStart.size() + pasteEnd.size());
    out.append(pasteStart).append(text).append(pasteEnd);
    return out;
}

namespace {

// The control character of a ctrl-letter key: the letter's low five bits.
std::string controlByte(TerminalKey key) {
    const auto letter = controlLetter(key);
    if (!letter) return {};
    return std::string(1, static_cast<char>(*letter & 0x1F));
}

}  // namespace

std::string bytes(TerminalKey key) {
    switch (key) {
        case TerminalKey::enter: return "\r";
        case TerminalKey::escape: return "\x1b";
        case TerminalKey::tab: return "\t";
        case TerminalKey::shiftTab: return "\x1b[Z";
        case TerminalKey::up: return "\x1b[A";
        case TerminalKey::down: return "\x1b[B";
        case TerminalKey::right: return "\x1b[C";
        case TerminalKey::left: return "\x1b[D";
        case TerminalKey::ctrlC: return "\x03";
        case TerminalKey::one: return "1";
        case TerminalKey::two: return "2";
        case TerminalKey::three: return "3";
        case TerminalKey::four: return "4";
        case TerminalKey::five: return "5";
        case TerminalKey::six: return "6";
        case TerminalKey::seven: return "7";
        case TerminalKey::eight: return "8";
        case TerminalKey::nine: return "9";
        case TerminalKey::yes: return "y";
        case TerminalKey::no: return "n";
        case TerminalKey::backspace: return "\x7f";
        default: return controlByte(key);
    }
}

}  // namespace nuvik::host::TerminalText
