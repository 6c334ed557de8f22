#include "nuvik/repos/URLParts.hpp"

#include <cctype>

namespace nuvik {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=';
}

// Every character is one that may appear in the given component, and every
// "%" starts a valid escape.
bool allOf(std::string_view text, bool (*allowed)(char)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!allowed(c)) return false;
    }
    return true;
}

bool userInfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool regNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }
bool restChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?' || c == '#';
}
bool ipLiteralChar(char c) { return isHex(c) || c == ':' || c == '.' || isUnreserved(c) || isSubDelim(c); }

}  // namespace

std::string URLParts::textWithoutUserInfo() const {
    std::string out = scheme + ":";
    if (hasAuthority) {
        out += "//" + host;
        if (port) out += ":" + *port;
    }
    return out + rest;
}

std::optional<URLParts> parseURL(std::string_view text) {
    URLParts parts;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view scheme = text.substr(0, colon);
    if (!isAlpha(scheme[0])) return std::nullopt;
    for (char c : scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    parts.scheme = std::string(scheme);

    std::string_view after = text.substr(colon + 1);
    if (after.starts_with("//")) {
        parts.hasAuthority = true;
        after.remove_prefix(2);
        auto end = after.find_first_of("/?#");
        std::string_view authority = after.substr(0, end);
        after = end == std::string_view::npos ? std::string_view{} : after.substr(end);

        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            if (!allOf(info, userInfoChar)) return std::nullopt;
            parts.userInfo = std::string(info);
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        if (host.starts_with('[')) {
            auto close = host.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view inner = host.substr(1, close - 1);
            if (inner.empty() || !allOf(inner, ipLiteralChar)) return std::nullopt;
            std::string_view tail = host.substr(close + 1);
            host = host.substr(0, close + 1);
            if (!tail.empty()) {
                if (tail[0] != ':') return std::nullopt;
                parts.port = std::string(tail.substr(1));
            }
        } else {
            auto portColon = host.rfind(':');
            if (portColon != std::string_view::npos) {
                parts.port = std::string(host.substr(portColon + 1));
                host = host.substr(0, portColon);
            }
            if (!allOf(host, regNameChar)) return std::nullopt;
        }
        if (parts.port)
            for (char c : *parts.port)
                if (!isDigit(c)) return std::nullopt;
        parts.host = std::string(host);
    }
    if (!allOf(after, restChar)) return std::nullopt;
    // One fragment at most: a second "#" is not a URL character.
    auto hash = after.find('#');
    if (hash != std::string_view::npos && after.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
    parts.rest = std::string(after);
    return parts;
}

}  // namespace nuvik
