#include "UrlComponents.hpp"

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::url {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=': return true;
        default: return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a
// well-formed percent escape.
bool wellFormed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string percentEncodedQueryValue(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        bool literal = isUnreserved(c) || c == ':' || c == '/' || c == '@' || c == '?' ||
                       (isSubDelim(c) && c != '&' && c != '=' && c != '+');
        if (literal) {
            out += c;
        } else {
            auto b = static_cast<unsigned char>(c);
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

std::optional<Components> parse(std::string_view text) {
    Components out;
    std::string_view rest = text;

    // A scheme is a letter and scheme characters before the first ":", when
    // that colon comes before any "/", "?" or "#".
    auto colon = rest.find(':');
    auto delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter) && colon > 0) {
        std::string_view scheme = rest.substr(0, colon);
        if (!isAlpha(scheme[0])) return std::nullopt;
        for (char c : scheme)
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        out.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    } else if (colon == 0) {
        return std::nullopt;
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            if (!wellFormed(userinfo, ":")) return std::nullopt;
            auto split = userinfo.find(':');
            out.user = std::string(userinfo.substr(0, split));
            if (split != std::string_view::npos) out.password = std::string(userinfo.substr(split + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view host;
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            for (char c : host.substr(1, host.size() - 2))
                if (!isHex(c) && c != ':' && c != '.' && !isUnreserved(c) && !isSubDelim(c)) return std::nullopt;
            authority.remove_prefix(close + 1);
            if (!authority.empty() && authority[0] != ':') return std::nullopt;
        } else {
            auto portColon = authority.find(':');
            host = authority.substr(0, portColon);
            if (!wellFormed(host, "")) return std::nullopt;
            authority.remove_prefix(portColon == std::string_view::npos ? authority.size() : portColon);
        }
        out.host = std::string(host);
        if (!authority.empty()) {
            std::string_view port = authority.substr(1);
            for (char c : port)
                if (!isDigit(c)) return std::nullopt;
            if (!port.empty()) out.port = std::string(port);
        }
    }

    auto pathEnd = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, pathEnd);
    if (!wellFormed(path, ":@/")) return std::nullopt;
    out.path = std::string(path);
    rest.remove_prefix(pathEnd == std::string_view::npos ? rest.size() : pathEnd);

    if (rest.starts_with('?')) {
        auto end = rest.find('#');
        std::string_view query = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        if (!wellFormed(query, ":@/?")) return std::nullopt;
        out.query = std::string(query);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (rest.starts_with('#')) {
        std::string_view fragment = rest.substr(1);
        if (!wellFormed(fragment, ":@/?")) return std::nullopt;
        out.fragment = std::string(fragment);
    }
    return out;
}

std::vector<QueryItem> Components::queryItems() const {
    std::vector<QueryItem> items;
    if (!query || query->empty()) return items;
    std::string_view rest = *query;
    while (true) {
        auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        auto eq = item.find('=');
        auto name = percentDecoded(item.substr(0, eq));
        // An item whose name does not decode is no one's item.
        if (name && text::isValidUTF8(*name)) {
            QueryItem q{*name, std::nullopt};
            if (eq != std::string_view::npos) {
                auto value = percentDecoded(item.substr(eq + 1));
                if (value && text::isValidUTF8(*value)) q.value = *value;
            }
            items.push_back(std::move(q));
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

}  // namespace nuvik::url
