#include "Config/HostPortRecord.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

std::expected<void, SecureFileError> HostPortRecord::write(int port, std::int32_t pid,
                                                           const std::filesystem::path& directory) {
    return SecureFile::write(fmt::format("{} {}\n", pid, port), directory / fileName);
}

std::optional<HostPortRecord::Entry> HostPortRecord::read(const std::filesystem::path& directory) {
    std::ifstream in(directory / fileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(65, '\0');
    in.read(bytes.data(), 65);
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > 64 || !text::isValidUTF8(bytes)) return std::nullopt;

    std::vector<std::string_view> pieces;
    std::string_view rest(bytes);
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!rest.empty()) {
        while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !isSpace(rest[n])) ++n;
        if (n) pieces.push_back(rest.substr(0, n));
        rest.remove_prefix(n);
    }
    if (pieces.size() != 2) return std::nullopt;

    auto number = [](std::string_view text) -> std::optional<std::int64_t> {
        if (text.starts_with('+')) text.remove_prefix(1);
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    auto pid = number(pieces[0]);
    auto port = number(pieces[1]);
    if (!pid || *pid < 1 || *pid > INT32_MAX) return std::nullopt;
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return Entry{static_cast<std::int32_t>(*pid), static_cast<int>(*port)};
}

bool HostPortRecord::loopbackPortIsFree(int port) {
    if (port < 0 || port > 65535) return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

namespace {

// The string under a key of an XML property list's top dictionary.
std::optional<std::string> plistString(const std::string& xml, std::string_view key) {
    if (xml.find("<plist") == std::string::npos || xml.find("<dict>") == std::string::npos) return std::nullopt;
    auto keyTag = fmt::format("<key>{}</key>", key);
    auto at = xml.find(keyTag);
    if (at == std::string::npos) return std::nullopt;
    at += keyTag.size();
    while (at < xml.size() && (xml[at] == ' ' || xml[at] == '\n' || xml[at] == '\t' || xml[at] == '\r')) ++at;
    if (xml.compare(at, 8, "<string>") != 0) return std::nullopt;
    at += 8;
    auto end = xml.find("</string>", at);
    if (end == std::string::npos) return std::nullopt;
    return xml.substr(at, end - at);
}

}  // namespace

bool BundledHelper::isBundleIdentifier(std::string_view id) {
    if (id.size() < 3 || id.size() > 155) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return id.find('.') != std::string_view::npos && id.front() != '.' && id.back() != '.' &&
           id.find("..") == std::string_view::npos;
}

BundledHelper::Placement BundledHelper::placement(const std::filesystem::path& executable) {
    static constexpr std::string_view expected[] = {"MacOS", "Contents", "NuvikHost.app", "Helpers", "Contents"};
    auto folder = executable.parent_path();
    std::filesystem::path outerContents;
    for (auto name : expected) {
        if (folder.filename() != name) return Standalone{};
        outerContents = folder;
        folder = folder.parent_path();
    }
    if (folder.extension() != ".app" || folder.filename() == ".app") return Standalone{};

    std::ifstream in(outerContents / "Info.plist", std::ios::binary);
    if (!in) return Unidentified{};
    std::string xml(262'145, '\0');
    in.read(xml.data(), static_cast<std::streamsize>(xml.size()));
    if (in.bad()) return Unidentified{};
    xml.resize(static_cast<std::size_t>(in.gcount()));
    if (xml.size() > 262'144) return Unidentified{};
    auto identifier = plistString(xml, "CFBundleIdentifier");
    if (!identifier || !isBundleIdentifier(*identifier)) return Unidentified{};
    return InsideApp{*identifier};
}

std::expected<std::optional<std::filesystem::path>, BundledHelper::Unidentified> BundledHelper::dataDirectory(
    const std::optional<std::filesystem::path>& executable, const std::filesystem::path& support) {
    if (!executable) return std::nullopt;
    std::error_code ec;
    auto resolved = std::filesystem::canonical(*executable, ec);
    if (ec) resolved = *executable;
    auto where = placement(resolved);
    if (std::holds_alternative<Standalone>(where)) return std::nullopt;
    if (std::holds_alternative<Unidentified>(where)) return std::unexpected(Unidentified{});
    return support / std::get<InsideApp>(where).identifier / "Host";
}

}  // namespace nuvik::host
