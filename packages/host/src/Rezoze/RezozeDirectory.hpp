#pragma once
// The private folder where session keepers live: one folder per session,
// each holding the keeper's socket "rezoze.v1". The only way into it: a
// walk that follows no link, a bounded listing, an identity re-check, and a
// connection that sends the first request only to the expected keeper.
// Every check fails silently: no value, and whatever was opened is closed.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/FileDescriptor.hpp"
#include "Rezoze/RezozePeer.hpp"

namespace nuvik::host {

// A connection to a keeper; shared so a poll cycle can keep it open while
// its owner drops it.
using RezozeHandle = std::shared_ptr<FileDescriptor>;

class RezozeDirectory {
public:
    struct Endpoint {
        std::string path;  // <directory>/<name>/rezoze.v1
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t directoryDevice = 0;
        std::uint64_t directoryInode = 0;
        bool hasHistory = false;  // "history.v1" is a hard link to the socket

        // The keeper at the other end of `socket` has this session folder as
        // its current directory.
        bool ownsPeerDirectory(int socket) const;
        // `header`, when the peer's token equals `peer` and it owns the folder.
        std::optional<std::string> verifiedHeader(std::string header, int socket,
                                                  const std::optional<RezozePeer::Token>& peer) const;

        bool operator==(const Endpoint&) const = default;
    };

    enum class WatchMode : std::uint8_t { preview = 0, managed = 1, size = 2, keyboard = 3, keyboardNotify = 4 };

    struct Request {
        enum class Kind {
            attach, stream, history, watch, sizeControl, keyboard, promptStatus,
            managedSend, rawInput, displayPrint, detachController, statusWatch, screen, screenFollow,
        };
        Kind kind = Kind::screen;
        std::uint8_t columns = 0;
        std::uint8_t rows = 0;
        std::uint64_t before = 0;
        WatchMode mode = WatchMode::preview;
        std::optional<RezozePeer::Token> peer;
        bool notify = false;
        int length = 0;

        static Request attach(std::uint8_t columns, std::uint8_t rows, RezozePeer::Token peer);
        static Request stream(std::uint8_t columns, std::uint8_t rows, std::optional<RezozePeer::Token> peer);
        static Request history(std::uint64_t before, RezozePeer::Token peer);
        static Request watch(WatchMode mode);
        static Request sizeControl(RezozePeer::Token peer);
        static Request keyboard(RezozePeer::Token peer, bool notify);
        static Request promptStatus(RezozePeer::Token peer);
        static Request managedSend(int length, RezozePeer::Token peer);
        static Request rawInput(int length, RezozePeer::Token peer);
        static Request displayPrint(int length, RezozePeer::Token peer);
        static Request detachController(RezozePeer::Token peer);
        static Request statusWatch();
        static Request screen();
        static Request screenFollow();

        // The header of the requests that need no keeper identity.
        std::optional<std::string> fixedHeader() const;
    };

    static constexpr std::size_t maxPathBytes = 1023;
    static constexpr int entryBudget = 256;

    explicit RezozeDirectory(std::string path);

    const std::string& path() const { return path_; }

    // The keeper folder itself: private to the user (mode 0700), reached
    // through folders only the user or root can change.
    std::optional<FileDescriptor> openRoot() const;
    std::optional<std::map<std::string, Endpoint>> scan(int reservingEntries, std::size_t maxEndpoints) const;
    bool contains(const Endpoint& endpoint, std::string_view name) const;
    // A connected, non-blocking socket after the request's header went out.
    std::optional<RezozeHandle> connect(const Endpoint& endpoint, std::string_view name, const Request& request) const;

    // Nobody listens on the endpoint's socket: its keeper ended (a killed
    // keeper leaves its socket file behind).
    bool refusesConnection(const Endpoint& endpoint) const;

    // Session names: 1 to 48 of [a-zA-Z0-9._-], the first a letter or digit, no "..".
    static bool isSessionName(std::string_view name);

private:
    std::optional<Endpoint> endpoint(std::string_view name, int root) const;
    std::optional<std::string> verifiedRezozeHeader(const Request& request, int socket, const Endpoint& endpoint) const;

    std::string path_;
};

}  // namespace nuvik::host
