#include "nuvik/forwards/PortForward.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(PortForwardRequest)
NUVIK_WIRE_RECORD(PortForwardReply)
NUVIK_WIRE_RAW_ENUM_TABLE(PortForwardCloseReason, (coding::RawTable<PortForwardCloseReason>{
                                                      {PortForwardCloseReason::invalidTarget, "invalid-target"},
                                                      {PortForwardCloseReason::tunnelLimitReached, "tunnel-limit"},
                                                      {PortForwardCloseReason::connectFailed, "connect-failed"},
                                                      {PortForwardCloseReason::idleTimeout, "idle-timeout"},
                                                      {PortForwardCloseReason::unauthorized, "unauthorized"},
                                                      {PortForwardCloseReason::peerClosed, "peer-closed"},
                                                  }))

namespace {

// Tab, LF to CR, NEL and every separator (Z): what a target is trimmed of.
bool isTrimmed(UChar32 c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

std::string trimmed(std::string_view in) {
    std::string s = text::validUTF8(in);
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        int32_t i = static_cast<int32_t>(begin);
        UChar32 c;
        U8_NEXT(s.data(), i, static_cast<int32_t>(end), c);
        if (!isTrimmed(c)) break;
        begin = static_cast<std::size_t>(i);
    }
    while (end > begin) {
        int32_t i = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(s.data(), static_cast<int32_t>(begin), i, c);
        if (!isTrimmed(c)) break;
        end = static_cast<std::size_t>(i);
    }
    return s.substr(begin, end - begin);
}

// C0, DEL and C1.
bool hasControlScalar(std::string_view s) {
    int32_t i = 0;
    while (i < static_cast<int32_t>(s.size())) {
        UChar32 c;
        U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
        if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

}  // namespace

std::optional<PortForwardRequest> PortForwardRequest::validated() const {
    std::string h = trimmed(host);
    if (std::find(std::begin(PortForwardLimits::allowedTargetHosts), std::end(PortForwardLimits::allowedTargetHosts), h) ==
        std::end(PortForwardLimits::allowedTargetHosts))
        return std::nullopt;
    if (port < PortForwardLimits::minPort || port > PortForwardLimits::maxPort) return std::nullopt;
    std::optional<std::string> session;
    if (sessionId) {
        // Ill-formed UTF-8 would be changed by trimming; refuse it instead.
        if (!text::isValidUTF8(*sessionId)) return std::nullopt;
        std::string s = trimmed(*sessionId);
        if (s.empty() || text::graphemeCount(s) > PortForwardLimits::maxSessionIDCharacters || hasControlScalar(s))
            return std::nullopt;
        session = std::move(s);
    }
    return PortForwardRequest{std::move(h), port, std::move(session)};
}

}  // namespace nuvik
