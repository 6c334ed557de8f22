#pragma once
// The interactive terminal channel, /v1/terminal: a terminal device drives
// one live terminal directly. Its first message names the terminal window,
// pane, session and terminal instance; then turns of raw input go in and
// whole screens come back, strictly turn by turn or, in push mode, pushed
// by the host. Every message is one binary WebSocket message of wire JSON;
// the host ends the channel with a close reason ("busy", "expired",
// "rateLimited", "unsupported", "timeout").
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "InteractiveTerminal/TerminalPush.hpp"
#include "Server/WebSocketChannel.hpp"
#include "Sources/SessionSource.hpp"
#include "nuvik/coding/WireValues.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

class AuditLog;
class DeviceStore;
class DurationClock;
class HostServer;
class OpenSockets;
class SessionRegistry;
class TerminalOwners;

struct TerminalChannelServices {
    std::shared_ptr<SessionRegistry> registry;
    std::shared_ptr<DeviceStore> devices;
    std::shared_ptr<AuditLog> audit;
    std::shared_ptr<TerminalOwners> owners;
    std::shared_ptr<OpenSockets> sockets;
    // The idle watchdog's clock; none: the continuous clock.
    std::shared_ptr<DurationClock> clock;
    // The date of audit lines; empty: the system clock.
    std::function<Date()> now;
    TerminalPush::Timing timing;
    std::chrono::nanoseconds idleLimit = std::chrono::seconds(5);
};

namespace TerminalChannel {

inline constexpr std::size_t maxMessageBytes = 12'288;

// The close reason a failure ends the channel with (never "timeout").
TerminalCloseReason closeReason(const SourceFailure& failure);

// Serves one upgraded socket of `device`; returns when the channel ended.
boost::asio::awaitable<void> run(std::shared_ptr<const TerminalChannelServices> services, std::string device,
                                 std::shared_ptr<WebSocketInbound> inbound,
                                 std::shared_ptr<WebSocketOutbound> outbound);

}  // namespace TerminalChannel

// Registers /v1/terminal on the server's loopback router: peer and bearer
// checks, then only devices in the configuration's terminal devices (403
// "Forbidden" for the others). Call before serving.
void addTerminalRoute(HostServer& server, std::shared_ptr<const TerminalChannelServices> services);

}  // namespace nuvik::host
