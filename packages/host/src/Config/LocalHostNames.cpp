#include "Config/LocalHostNames.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/SecureFile.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace {

// Length of a white-space or line-break character at the start of `text`, or 0.
std::size_t leadingSpace(std::string_view t) {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::string_view wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                "\u3000"};
    for (auto w : wide)
        if (t.starts_with(w)) return w.size();
    return 0;
}

std::size_t trailingSpace(std::string_view t) {
    if (t.empty()) return 0;
    for (std::size_t n = 1; n <= std::min<std::size_t>(3, t.size()); ++n)
        if (leadingSpace(t.substr(t.size() - n)) == n) return n;
    return 0;
}

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> systemHostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return nonEmpty(buffer);
}

std::optional<std::string> prettyHostName() {
    std::ifstream in("/etc/machine-info");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        std::string value = line.substr(16);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return nonEmpty(value);
    }
    return std::nullopt;
}

std::optional<std::string> canonicalHostName() {
    auto name = systemHostName();
    if (!name) return std::nullopt;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name->c_str(), nullptr, &hints, &result) != 0 || !result) return std::nullopt;
    std::optional<std::string> canonical;
    if (result->ai_canonname) canonical = nonEmpty(result->ai_canonname);
    ::freeaddrinfo(result);
    return canonical;
}

}  // namespace

std::string trimmedWhitespace(std::string_view text) {
    while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
    while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
    return std::string(text);
}

LocalHostNames LocalHostNames::system() {
    return {prettyHostName, systemHostName,
            [] {
                auto name = systemHostName();
                if (!name) return name;
                return nonEmpty(name->substr(0, name->find('.')));
            },
            canonicalHostName};
}

std::vector<std::string> LocalHostNames::all() const {
    std::vector<std::string> names;
    // Only the names the local network knows this machine by.
    for (const Lookup* lookup : {&hostName, &localHostName}) {
        if (!*lookup) continue;
        auto name = (*lookup)();
        if (!name) continue;
        auto trimmed = trimmedWhitespace(*name);
        if (trimmed.empty() || std::find(names.begin(), names.end(), trimmed) != names.end()) continue;
        names.push_back(std::move(trimmed));
    }
    return names;
}

std::optional<std::string> HostNameMemory::read(const std::filesystem::path& directory) {
    std::ifstream in(directory / fileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    bytes.resize(257);
    in.read(bytes.data(), 257);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > 256 || !text::isValidUTF8(bytes)) return std::nullopt;
    auto name = trimmedWhitespace(bytes);
    if (name.empty()) return std::nullopt;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    // C1 controls, U+0080...U+009F, are two UTF-8 bytes led by 0xC2.
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
        if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return std::nullopt;
    return text::prefixGraphemes(name, 64);
}

std::optional<std::string> HostNameMemory::resolveOnce(const LocalHostNames& names,
                                                       const std::filesystem::path& directory) {
    // Resolved once per data directory: a remembered name is no news.
    if (read(directory)) return std::nullopt;
    if (!names.hostName) return std::nullopt;
    auto raw = names.hostName();
    if (!raw) return std::nullopt;
    auto name = trimmedWhitespace(*raw);
    if (name.ends_with(".local")) name.resize(name.size() - 6);
    name = text::prefixGraphemes(name, 64);
    if (name.empty()) return std::nullopt;
    // Not remembering it only means resolving again on the next start.
    (void)SecureFile::write(name, directory / fileName);
    return name;
}

}  // namespace nuvik::host
