#include "Process/CappedBuffer.hpp"

namespace nuvik::host {

void CappedBuffer::append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    const std::size_t kept = state_.data.size();
    const std::size_t room = limit_ > kept ? limit_ - kept : 0;
    if (room == 0) {
        state_.truncated = true;
    } else if (bytes.size() > room) {
        state_.data.append(bytes.substr(0, room));
        state_.truncated = true;
    } else {
        state_.data.append(bytes);
    }
}

void CappedBuffer::markEnded() {
    std::lock_guard lock(mutex_);
    state_.ended = true;
}

CappedBuffer::Snapshot CappedBuffer::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The allowed range of the second byte of a sequence led by `lead`, and the
// sequence's length; length 0 for a byte that can never lead.
struct Lead {
    unsigned length;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string lossyUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Lead lead = leadOf(b);
        if (lead.length == 0) {
            text.append(replacement);
            ++i;
            continue;
        }
        // Walk the continuation bytes; a bad one ends the maximal subpart there.
        std::size_t k = 1;
        for (; k < lead.length && i + k < bytes.size(); ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char low = k == 1 ? lead.low : 0x80;
            const unsigned char high = k == 1 ? lead.high : 0xBF;
            if (c < low || c > high) break;
        }
        if (k == lead.length) {
            text.append(bytes.substr(i, k));
        } else {
            text.append(replacement);
        }
        i += k;
    }
    return text;
}

}  // namespace nuvik::host
