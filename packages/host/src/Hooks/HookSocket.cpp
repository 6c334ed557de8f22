#include "Hooks/HookSocket.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Hooks/HeaderText.hpp"
#include "Peer/PeerIdentity.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/PlatformProcess.hpp"
#include "Sockets/PlatformSocket.hpp"
#include "Sockets/SocketIO.hpp"
#include "Text/SignedDecimal.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host::HookSocket {
namespace fs = std::filesystem;
using UnixSocketClient::Failure;

namespace {

constexpr std::size_t readBytes = 8'192;

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// An origin-form target that stays one token of the request line.
bool isValidTarget(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/?";
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || allowed.find(c) != std::string_view::npos) continue;
        if (c == '%' && i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

struct Head {
    int status = 0;
    std::size_t length = 0;  // bytes of the head, blank line included
    std::optional<long long> declaredLength;
};

// The lines of a head, the status line first, without their CRLF.
std::vector<std::string_view> headLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        if (end == std::string_view::npos) {
            lines.push_back(head);
            break;
        }
        lines.push_back(head.substr(0, end));
        head.remove_prefix(end + 2);
    }
    return lines;
}

// A parsed head once the reply holds one; an error for bytes no HTTP
// response can start with.
std::expected<std::optional<Head>, Failure> parseHead(std::string_view data) {
    auto end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view text = data.substr(0, end);
    auto lines = headLines(text);
    if (lines.empty()) return std::unexpected(Failure::malformedReply);
    std::string_view statusLine = lines.front();
    // "HTTP/d.d ddd[ reason]"
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/") || !std::isdigit((unsigned char)statusLine[5]) ||
        statusLine[6] != '.' || !std::isdigit((unsigned char)statusLine[7]) || statusLine[8] != ' ')
        return std::unexpected(Failure::malformedReply);
    std::string_view code = statusLine.substr(9, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return std::unexpected(Failure::malformedReply);
    Head head;
    head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    head.length = end + 4;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos || !HeaderText::isToken(lines[i].substr(0, colon)) ||
            lines[i].find_first_of("\r\n") != std::string_view::npos)
            return std::unexpected(Failure::malformedReply);
        // A chunked body cannot be measured against the declared length.
        if (lowercased(lines[i].substr(0, colon)) == "transfer-encoding")
            return std::unexpected(Failure::malformedReply);
    }
    head.declaredLength = contentLength(text);
    return head;
}

}  // namespace

fs::path address(const fs::path& dataDirectory) {
    std::error_code error;
    fs::path absolute = fs::absolute(dataDirectory, error);
    if (error) absolute = dataDirectory;
    fs::path standard = fs::weakly_canonical(absolute, error);
    if (error) standard = absolute.lexically_normal();
    std::string text = standard.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();

    // The first 16 bytes of the digest.
    const std::string name = TextChecks::sha256Hex(text).substr(0, 32);
    return fs::path("/tmp/nuvik-hooks-" + std::to_string(::getuid())) / name;
}

Reservation::Reservation(Reservation&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

Reservation::~Reservation() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<Reservation, Failure> reserve(const fs::path& socket) {
    fs::path directory = socket.parent_path();
    if (directory.empty()) return std::unexpected(Failure::unavailable);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(Failure::unavailable);
    // Never repaired: a folder someone else made or loosened is not ours to fix.
    struct stat info{};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 07777) != 0700)
        return std::unexpected(Failure::unavailable);
    fs::path lock = socket.native() + ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(Failure::unavailable);
    Reservation reservation(fd);
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return std::unexpected(Failure::unavailable);
    return reservation;
}

bool trustedPeer(int descriptor) {
    auto own = PlatformProcess::currentExecutablePath();
    if (!own || !own->native().starts_with('/')) return false;
    return peer::verifySocketPeer(descriptor, *own).has_value();
}

std::expected<std::string, Failure> encode(std::string_view path, const std::map<std::string, std::string>& headers,
                                           std::string_view body) {
    if (!isValidTarget(path)) return std::unexpected(Failure::unavailable);
    // Names compare without case; the last of the same name wins, and the
    // framing headers are always ours.
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, value] : headers) {
        if (!HeaderText::isToken(name) || HeaderText::hasControlCharacter(value))
            return std::unexpected(Failure::malformedReply);
        std::string key = lowercased(name);
        if (key == "content-length" || key == "connection") continue;
        auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return lowercased(line.first) == key; });
        if (same != lines.end()) *same = {name, value};
        else lines.emplace_back(name, value);
    }
    std::string message = "POST " + std::string(path) + " HTTP/1.0\r\n";
    for (const auto& [name, value] : lines) message += name + ": " + value + "\r\n";
    message += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    message += "Connection: close\r\n\r\n";
    message += body;
    return message;
}

std::optional<long long> contentLength(std::string_view head) {
    auto lines = headLines(head);
    std::optional<long long> declared;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos || lowercased(lines[i].substr(0, colon)) != "content-length") continue;
        long long value = parseSignedDecimal(trimmed(lines[i].substr(colon + 1))).value_or(-1);
        // Two different lengths cannot both be right.
        if (declared && *declared != value) value = -1;
        declared = value;
    }
    return declared;
}

std::expected<Reply, Failure> receive(int descriptor) {
    std::string data;
    std::array<char, readBytes> buffer{};
    std::optional<Head> head;
    auto parse = [&]() -> std::optional<Failure> {
        if (head) return std::nullopt;
        auto parsed = parseHead(data);
        if (!parsed) return parsed.error();
        head = *parsed;
        return std::nullopt;
    };
    for (;;) {
        if (auto failure = parse()) return std::unexpected(*failure);
        if (head) {
            if (head->status == 204 || head->status == 304) break;
            if (head->declaredLength) {
                if (*head->declaredLength < 1) break;
                if (data.size() - head->length >= static_cast<std::size_t>(*head->declaredLength)) break;
            }
        }
        ssize_t count = ::recv(descriptor, buffer.data(), buffer.size(), 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(Failure::timedOut);
            return std::unexpected(Failure::unavailable);
        }
        if (count == 0) break;
        if (data.size() + static_cast<std::size_t>(count) > maximumReplyBytes)
            return std::unexpected(Failure::malformedReply);
        data.append(buffer.data(), static_cast<std::size_t>(count));
    }
    if (auto failure = parse()) return std::unexpected(*failure);
    if (!head) return std::unexpected(Failure::malformedReply);
    std::string body = data.substr(head->length);
    if (head->declaredLength && *head->declaredLength != static_cast<long long>(body.size()))
        return std::unexpected(Failure::malformedReply);
    return Reply{head->status, std::move(body)};
}

std::expected<Reply, Failure> post(const fs::path& socketPath, std::string_view path,
                                   const std::map<std::string, std::string>& headers, std::string_view body,
                                   int timeoutSeconds) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::unexpected(Failure::unavailable);
    // Zero would mean no time-out at all.
    timeval timeout{std::max(timeoutSeconds, 1), 0};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return std::unexpected(Failure::unavailable);
    if (PlatformSocket::connectUnix(socket.get(), socketPath) != 0) return std::unexpected(Failure::unavailable);
    if (!trustedPeer(socket.get())) return std::unexpected(Failure::unavailable);
    if (!isValidTarget(path) || body.size() > maximumBodyBytes) return std::unexpected(Failure::unavailable);
    auto message = encode(path, headers, body);
    if (!message) return std::unexpected(message.error());
    if (!SocketIO::sendAll(socket.get(), *message)) return std::unexpected(Failure::unavailable);
    ::shutdown(socket.get(), SHUT_WR);
    return receive(socket.get());
}

}  // namespace nuvik::host::HookSocket
