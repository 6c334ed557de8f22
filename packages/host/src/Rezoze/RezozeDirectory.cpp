#include "Rezoze/RezozeDirectory.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Sockets/PlatformSocket.hpp"

namespace nuvik::host {
namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* socketName = "rezoze.v1";
constexpr const char* historyName = "history.v1";

// Only the user or root may change it: not writable by group or others,
// unless it is a sticky folder of root (like /tmp).
bool safeComponent(const struct stat& info) {
    const uid_t user = ::geteuid();
    if (info.st_uid != user && info.st_uid != 0) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
}

std::string header(char letter, std::uint8_t a, std::uint8_t b) {
    return std::string{'\x01', letter, static_cast<char>(a), static_cast<char>(b)};
}

bool validLength(const RezozeDirectory::Request& request, int maximum) {
    return request.length >= 1 && request.length <= maximum;
}

}  // namespace

using Request = RezozeDirectory::Request;
using Kind = Request::Kind;

Request Request::attach(std::uint8_t columns, std::uint8_t rows, RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::attach, r.columns = columns, r.rows = rows, r.peer = peer;
    return r;
}
Request Request::stream(std::uint8_t columns, std::uint8_t rows, std::optional<RezozePeer::Token> peer) {
    Request r;
    r.kind = Kind::stream, r.columns = columns, r.rows = rows, r.peer = peer;
    return r;
}
Request Request::history(std::uint64_t before, RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::history, r.before = before, r.peer = peer;
    return r;
}
Request Request::watch(WatchMode mode) {
    Request r;
    r.kind = Kind::watch, r.mode = mode;
    return r;
}
Request Request::sizeControl(RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::sizeControl, r.peer = peer;
    return r;
}
Request Request::keyboard(RezozePeer::Token peer, bool notify) {
    Request r;
    r.kind = Kind::keyboard, r.peer = peer, r.notify = notify;
    return r;
}
Request Request::promptStatus(RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::promptStatus, r.peer = peer;
    return r;
}
Request Request::managedSend(int length, RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::managedSend, r.length = length, r.peer = peer;
    return r;
}
Request Request::rawInput(int length, RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::rawInput, r.length = length, r.peer = peer;
    return r;
}
Request Request::displayPrint(int length, RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::displayPrint, r.length = length, r.peer = peer;
    return r;
}
Request Request::detachController(RezozePeer::Token peer) {
    Request r;
    r.kind = Kind::detachController, r.peer = peer;
    return r;
}
Request Request::statusWatch() {
    Request r;
    r.kind = Kind::statusWatch;
    return r;
}
Request Request::screen() {
    Request r;
    r.kind = Kind::screen;
    return r;
}
Request Request::screenFollow() {
    Request r;
    r.kind = Kind::screenFollow;
    return r;
}

std::optional<std::string> Request::fixedHeader() const {
    switch (kind) {
        case Kind::watch: return header('W', 1, static_cast<std::uint8_t>(mode));
        case Kind::statusWatch: return header('W', 0, 0);
        case Kind::screen: return header('S', 0, 0);
        case Kind::screenFollow: return header('S', 0, 1);
        default: return std::nullopt;
    }
}

RezozeDirectory::RezozeDirectory(std::string path) : path_(std::move(path)) {}

bool RezozeDirectory::isSessionName(std::string_view name) {
    if (name.empty() || name.size() > 48 || name.find("..") != std::string_view::npos) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(name[0])) return false;
    for (char c : name.substr(1))
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

std::optional<FileDescriptor> RezozeDirectory::openRoot() const {
    if (path_.size() > maxPathBytes || path_.empty() || path_[0] != '/') return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 1;
    while (true) {
        std::size_t slash = path_.find('/', start);
        std::string piece = path_.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string::npos)
            return std::nullopt;
        components.push_back(std::move(piece));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    FileDescriptor current(::open("/", directoryFlags));
    if (!current.valid()) return std::nullopt;
    struct stat info {};
    for (const auto& component : components) {
        FileDescriptor next(::openat(current.get(), component.c_str(), directoryFlags));
        if (!next.valid()) return std::nullopt;
        current = std::move(next);
        if (::fstat(current.get(), &info) != 0 || !safeComponent(info)) return std::nullopt;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) return std::nullopt;
    return current;
}

std::optional<RezozeDirectory::Endpoint> RezozeDirectory::endpoint(std::string_view name, int root) const {
    const std::string leaf(name);
    FileDescriptor session(::openat(root, leaf.c_str(), directoryFlags));
    if (!session.valid()) return std::nullopt;
    struct stat folder {}, socket {}, history {};
    if (::fstat(session.get(), &folder) != 0) return std::nullopt;
    if (folder.st_uid != ::geteuid() || (folder.st_mode & 07777) != 0700) return std::nullopt;
    if (::fstatat(session.get(), socketName, &socket, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (socket.st_uid != ::geteuid() || !S_ISSOCK(socket.st_mode) || (socket.st_mode & 07777) != 0600)
        return std::nullopt;
    Endpoint found;
    found.path = path_ + "/" + leaf + "/" + socketName;
    found.device = socket.st_dev;
    found.inode = socket.st_ino;
    found.directoryDevice = folder.st_dev;
    found.directoryInode = folder.st_ino;
    found.hasHistory = ::fstatat(session.get(), historyName, &history, AT_SYMLINK_NOFOLLOW) == 0 &&
                       history.st_dev == socket.st_dev && history.st_ino == socket.st_ino;
    return found;
}

std::optional<std::map<std::string, RezozeDirectory::Endpoint>> RezozeDirectory::scan(int reservingEntries,
                                                                                      std::size_t maxEndpoints) const {
    if (reservingEntries < 0 || reservingEntries > entryBudget) return std::nullopt;
    const int budget = entryBudget - reservingEntries;
    if (budget == 0) return std::nullopt;
    auto root = openRoot();
    if (!root) return std::nullopt;
    // The stream reads through its own descriptor; the root stays for openat.
    int listing = ::dup(root->get());
    if (listing < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return std::nullopt;
    }
    std::map<std::string, Endpoint> found;
    // Stays false when the budget runs out first: the listing would be partial.
    bool complete = false;
    for (int read = 0; read < budget; ++read) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            complete = errno == 0;
            break;
        }
        std::string_view name(entry->d_name);
        if (!isSessionName(name)) continue;
        auto point = endpoint(name, root->get());
        if (!point) continue;
        if (found.size() >= maxEndpoints) {
            ::closedir(dir);
            return std::nullopt;
        }
        found.emplace(std::string(name), std::move(*point));
    }
    ::closedir(dir);
    if (!complete) return std::nullopt;
    return found;
}

bool RezozeDirectory::contains(const Endpoint& expected, std::string_view name) const {
    auto root = openRoot();
    if (!root) return false;
    auto now = endpoint(name, root->get());
    return now && *now == expected;
}

bool RezozeDirectory::Endpoint::ownsPeerDirectory(int socket) const {
    auto cwd = RezozePeer::currentDirectory(socket);
    return cwd && cwd->first == directoryDevice && cwd->second == directoryInode;
}

std::optional<std::string> RezozeDirectory::Endpoint::verifiedHeader(std::string bytes, int socket,
                                                                     const std::optional<RezozePeer::Token>& peer) const {
    // A peer whose token cannot be read gets no request: no token is no match.
    auto seen = RezozePeer::token(socket);
    if (!seen || !peer || *seen != *peer) return std::nullopt;
    if (!ownsPeerDirectory(socket)) return std::nullopt;
    return bytes;
}

std::optional<std::string> RezozeDirectory::verifiedRezozeHeader(const Request& request, int socket,
                                                                 const Endpoint& point) const {
    switch (request.kind) {
        case Kind::attach:
            return point.verifiedHeader(header('L', request.columns, request.rows), socket, request.peer);
        case Kind::stream: {
            const bool zero = request.columns == 0 && request.rows == 0;
            const bool sized = request.columns != 0 && request.rows != 0;
            if (zero && !request.peer) return header('F', 0, 0);
            if ((zero || sized) && request.peer)
                return point.verifiedHeader(header('F', request.columns, request.rows), socket, request.peer);
            return std::nullopt;
        }
        case Kind::history: {
            std::string bytes = header('H', 0, 0);
            for (int shift = 56; shift >= 0; shift -= 8)
                bytes += static_cast<char>((request.before >> shift) & 0xFF);
            return point.verifiedHeader(std::move(bytes), socket, request.peer);
        }
        case Kind::sizeControl: return point.verifiedHeader(header('Z', 0, 0), socket, request.peer);
        case Kind::keyboard:
            return point.verifiedHeader(header('J', 0, request.notify ? 1 : 0), socket, request.peer);
        case Kind::promptStatus: return point.verifiedHeader(header('P', 0, 0), socket, request.peer);
        case Kind::managedSend:
        case Kind::rawInput:
        case Kind::displayPrint: {
            const int maximum = request.kind == Kind::managedSend ? 1023 : 8192;
            if (!validLength(request, maximum)) return std::nullopt;
            const char letter = request.kind == Kind::managedSend ? 'C' : request.kind == Kind::rawInput ? 'R' : 'M';
            return point.verifiedHeader(header(letter, static_cast<std::uint8_t>(request.length >> 8),
                                               static_cast<std::uint8_t>(request.length & 0xFF)),
                                        socket, request.peer);
        }
        case Kind::detachController: return point.verifiedHeader(header('X', 0, 0), socket, request.peer);
        default: return std::nullopt;
    }
}

bool RezozeDirectory::refusesConnection(const Endpoint& point) const {
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) return false;
    return PlatformSocket::connectUnix(probe.get(), point.path) != 0 && errno == ECONNREFUSED;
}

std::optional<RezozeHandle> RezozeDirectory::connect(const Endpoint& point, std::string_view name,
                                                     const Request& request) const {
    if (!contains(point, name)) return std::nullopt;
    auto handle = std::make_shared<FileDescriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!handle->valid()) return std::nullopt;
    const int fd = handle->get();
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return std::nullopt;
    // Linux has no per-socket SIGPIPE switch: every send here uses MSG_NOSIGNAL.
    if (PlatformSocket::connectUnix(fd, point.path) != 0) return std::nullopt;
    auto peer = RezozePeer::credentials(fd);
    if (!peer || peer->uid != ::geteuid()) return std::nullopt;
    if (!contains(point, name)) return std::nullopt;
    auto bytes = request.fixedHeader();
    if (!bytes) bytes = verifiedRezozeHeader(request, fd, point);
    if (!bytes) return std::nullopt;
    ssize_t sent = ::send(fd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(bytes->size())) return std::nullopt;
    return handle;
}

}  // namespace nuvik::host
