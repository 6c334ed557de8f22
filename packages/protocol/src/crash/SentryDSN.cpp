#include "nuvik/crash/SentryDSN.hpp"

#include <algorithm>
#include <ostream>
#include <vector>


#include "nuvik/repos/URLParts.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"

namespace nuvik {
namespace {

// A non-empty run of characters that Unicode classes as numeric.
bool isNumericRun(std::string_view text) {
    std::u32string scalars = text::unicodeScalars(text);
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), text::isNumeric);
}

std::string lowerASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::optional<SentryDSN> SentryDSN::parse(std::string_view text) {
    std::string trimmed = text::trimmedWhiteSpace(text);
    if (trimmed.empty()) return std::nullopt;
    auto url = parseURL(trimmed);
    if (!url || !url->hasAuthority) return std::nullopt;
    if (lowerASCII(url->scheme) != "https") return std::nullopt;

    // The password after the key, if any, is not ours to keep.
    if (!url->userInfo) return std::nullopt;
    std::string user = url->userInfo->substr(0, url->userInfo->find(':'));
    if (user.empty()) return std::nullopt;
    if (url->host.empty()) return std::nullopt;
    std::optional<std::string> port = url->port;
    if (port && port->empty()) port.reset();
    if (port && (port->size() > 5 || std::stoul(*port) > 65535)) return std::nullopt;

    std::string_view path = url->rest;
    path = path.substr(0, path.find_first_of("?#"));
    std::vector<std::string_view> pieces;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view piece = path.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (pieces.empty() || !isNumericRun(pieces.back())) return std::nullopt;

    std::string envelope = "https://" + url->host;
    if (port) envelope += ":" + *port;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) envelope += "/" + std::string(pieces[i]);
    envelope += "/api/" + std::string(pieces.back()) + "/envelope/";
    if (!parseURL(envelope)) return std::nullopt;

    return SentryDSN{std::move(trimmed), std::move(user), std::move(envelope)};
}

std::string SentryDSN::authHeader(std::string_view client) const {
    return "Sentry sentry_version=7, sentry_key=" + publicKey + ", sentry_client=" + std::string(client);
}

std::string SentryDSN::description() const { return "<redacted-dsn>"; }

std::ostream& operator<<(std::ostream& out, const SentryDSN& dsn) { return out << dsn.description(); }

}  // namespace nuvik
