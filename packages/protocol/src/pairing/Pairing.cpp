#include "nuvik/pairing/Pairing.hpp"

#include "UrlComponents.hpp"
#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(PairRequest)
NUVIK_WIRE_RECORD(PairResponse)
NUVIK_WIRE_RECORD(Hello)

namespace {

// The first item of that name decides; a later one is never tried.
std::optional<std::string> firstValue(const std::vector<url::QueryItem>& items, std::string_view name) {
    for (const auto& item : items) {
        if (item.name != name) continue;
        if (!item.value || item.value->empty()) return std::nullopt;
        return item.value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PairingLink> PairingLink::parse(std::string_view text) {
    if (text::graphemeCount(text) > maxLength) return std::nullopt;
    auto components = url::parse(text::trimmedWhiteSpace(text));
    if (!components) return std::nullopt;
    if (!components->scheme || url::asciiLowercased(*components->scheme) != scheme) return std::nullopt;
    if (components->host != "pair") return std::nullopt;
    if (!components->path.empty() && components->path != "/") return std::nullopt;
    auto items = components->queryItems();
    auto host = firstValue(items, "host");
    if (!host) return std::nullopt;
    auto code = firstValue(items, "code");
    if (!code || text::graphemeCount(*code) > maxCodeLength) return std::nullopt;
    return PairingLink{std::move(*host), std::move(*code)};
}

std::string PairingLink::string() const {
    return std::string(scheme) + "://pair?host=" + url::percentEncodedQueryValue(host) +
           "&code=" + url::percentEncodedQueryValue(code);
}

}  // namespace nuvik
