#include "nuvik/resources/SessionResources.hpp"

#include <algorithm>

#include "nuvik/coding/WireCoder.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

NUVIK_WIRE_RECORD(ListeningPort)
NUVIK_WIRE_RECORD(SessionResourceUsage)
NUVIK_WIRE_RECORD(SessionResources)

namespace {

std::string normalizeHost(std::string_view host) {
    std::string h = text::unicodeLowercased(text::trimmedWhiteSpace(host));
    if (h == "[::1]" || h == "::1") return "::1";
    if (h == "[::]" || h == "::") return "*";
    return h;
}

std::optional<std::string> sanitizeProcessName(std::string_view name) {
    std::u32string scalars = text::unicodeScalars(name);
    std::erase_if(scalars, [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
    std::string cleaned = text::trimmedWhiteSpace(text::utf8FromScalars(scalars));
    if (cleaned.empty()) return std::nullopt;
    return text::prefixGraphemes(cleaned, ListeningPort::maxProcessNameCharacters);
}

bool isSpecificHost(const std::string& host) { return host == "127.0.0.1" || host == "::1"; }

}  // namespace

std::string ListeningPort::id() const { return host + ":" + std::to_string(port); }

std::string ListeningPort::label() const { return ":" + std::to_string(port); }

std::string ListeningPort::targetLoopbackHost() const { return host == "::1" ? "::1" : "127.0.0.1"; }

std::optional<ListeningPort> ListeningPort::sanitized() const {
    if (port < minPort || port > maxPort) return std::nullopt;
    std::string normalHost = normalizeHost(host);
    if (std::find(allowedHosts.begin(), allowedHosts.end(), normalHost) == allowedHosts.end()) return std::nullopt;
    ListeningPort result{port, std::move(normalHost), std::nullopt, std::nullopt};
    if (processName) result.processName = sanitizeProcessName(*processName);
    if (pid && *pid > 0) result.pid = pid;
    return result;
}

std::vector<ListeningPort> ListeningPort::sanitizedList(const std::vector<ListeningPort>& ports) {
    std::vector<ListeningPort> kept;
    std::map<std::string, std::size_t> byKey;
    for (const ListeningPort& raw : ports) {
        auto port = raw.sanitized();
        if (!port) continue;
        const std::string key = std::to_string(port->port) + "|" + port->targetLoopbackHost();
        auto [it, added] = byKey.emplace(key, kept.size());
        if (added) {
            kept.push_back(std::move(*port));
            continue;
        }
        ListeningPort& existing = kept[it->second];
        const bool moreSpecific = isSpecificHost(port->host) && !isSpecificHost(existing.host);
        const bool namesProcess = !existing.processName && port->processName;
        if (moreSpecific || namesProcess) existing = std::move(*port);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ListeningPort& a, const ListeningPort& b) {
        if (a.port != b.port) return a.port < b.port;
        return a.host < b.host;  // UTF-8 byte order is code-point order
    });
    if (kept.size() > maxPortsPerSession) kept.resize(maxPortsPerSession);
    return kept;
}

}  // namespace nuvik
