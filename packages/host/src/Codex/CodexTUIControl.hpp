#pragma once
// The host's client of Codex's app server control socket: a WebSocket over a
// Unix socket in Codex's home folder, speaking JSON-RPC, asked which threads
// are loaded and on which loopback port each thread's terminal interface
// listens. The socket is a peer: it must be the user's own before anything
// is said to it.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Codex/CodexTUIFailure.hpp"
#include "Codex/CodexTUIInventory.hpp"
#include "Hooks/JSONValue.hpp"

namespace nuvik::host {

// One open control dialogue: sends a request and answers its result.
class CodexTUIMetadataRPC {
public:
    virtual ~CodexTUIMetadataRPC() = default;
    virtual boost::asio::awaitable<std::expected<JSONValue, CodexTUIFailure>> call(std::string method,
                                                                                   JSONValue::Object params) = 0;
};

namespace CodexTUIControl {

inline constexpr std::chrono::seconds connectTimeout{1};
// From the connection's set-up to the end of the dialogue.
inline constexpr std::chrono::seconds exchangeDeadline{3};
inline constexpr std::size_t maxFrameBytes = 524'288;
// Server notifications passed over while one reply is awaited.
inline constexpr int maxNotifications = 7;

// "<codex home>/app-server-control/app-server-control.sock"
std::filesystem::path socketPath(const std::filesystem::path& codexHome);

// The socket and its folder belong to this user and nobody else may swap
// them; nothing when there is no socket file.
std::expected<void, CodexTUIFailure> checkSocketFile(const std::filesystem::path& socket);

// The registrations, or why there are none.
boost::asio::awaitable<std::expected<CodexTUIInventory, CodexTUIFailure>> exchange(std::filesystem::path codexHome);

// Never fails: an empty inventory stands for no registered interface and
// for every failure alike.
boost::asio::awaitable<CodexTUIInventory> read(std::filesystem::path codexHome);

// The loaded threads and their registrations, read twice and compared so
// that a change during the read is never taken as the truth.
boost::asio::awaitable<std::expected<CodexTUIInventory, CodexTUIFailure>> inventory(CodexTUIMetadataRPC& rpc);

}  // namespace CodexTUIControl

}  // namespace nuvik::host
