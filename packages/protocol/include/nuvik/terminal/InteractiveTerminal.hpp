#pragma once
// The records of the interactive terminal channel (/v1/terminal): one binary
// WebSocket message holds one JSON object. The client names the terminal once
// (TerminalSelection), then sends turns of typed bytes (TerminalTurn); the
// host answers or pushes screen images (TerminalUpdate) and ends the channel
// with a close reason (TerminalCloseReason). Decoding checks only the JSON
// form; both ends apply the limits here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct TerminalSelection {
    // The longest `session`, in UTF-8 bytes, that the host accepts.
    static constexpr std::int64_t maxSessionBytes = 256;

    UUID window{};         // the client's terminal window, from its hello
    UUID pane{};           // the pane that will type into the terminal
    std::string session;   // the session row's id
    UUID instance{};       // the terminal instance the client saw
    std::optional<bool> push;  // true: push mode; absent or false: turn mode

    bool hasAcceptableSession() const { return session.size() <= static_cast<std::size_t>(maxSessionBytes); }
    bool wantsPush() const { return push.value_or(false); }

    bool operator==(const TerminalSelection&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalSelection, (), (window, pane, session, instance, push))
NUVIK_WIRE_CODABLE(TerminalSelection);

// One turn of input; no equality, as a turn is consumed once.
struct TerminalTurn {
    static constexpr std::int64_t inputLimit = 8'192;

    UUID ticket{};             // the ticket of the update this turn answers
    Data input;                // bytes to type; empty asks only for the next update
    std::optional<bool> wake;  // answers a parked push update because the user typed

    bool isWithinInputLimit() const { return input.size() <= static_cast<std::size_t>(inputLimit); }
    // The only turn a host takes while it waits on a parked ticket: that
    // ticket, wake true and at least one byte.
    bool isWaking(const UUID& parkedTicket) const { return ticket == parkedTicket && wake.value_or(false) && !input.empty(); }
};
BOOST_DESCRIBE_STRUCT(TerminalTurn, (), (ticket, input, wake))
NUVIK_WIRE_CODABLE(TerminalTurn);

struct TerminalGrid {
    // Its own bound, below WireLimits::maxScreenBytes: 245,760 base64 characters.
    static constexpr std::int64_t byteLimit = 184'320;

    std::int64_t columns = 0;
    std::int64_t rows = 0;
    Data vt;  // terminal output for a screen of columns x rows cells

    // 2...500 columns, 1...300 rows and at most byteLimit bytes of vt.
    bool isSupported() const {
        return columns >= 2 && columns <= 500 && rows >= 1 && rows <= 300 && vt.size() <= static_cast<std::size_t>(byteLimit);
    }

    bool operator==(const TerminalGrid&) const = default;
};
BOOST_DESCRIBE_STRUCT(TerminalGrid, (), (columns, rows, vt))
NUVIK_WIRE_CODABLE(TerminalGrid);

// The host's answer or push; no equality.
struct TerminalUpdate {
    UUID ticket{};                     // fresh for every update
    std::optional<TerminalGrid> grid;  // left out when equal to the last grid sent
    std::optional<bool> push;          // on every update sent in push mode
    std::optional<bool> wake;          // on the push update that answers a waking turn
};
BOOST_DESCRIBE_STRUCT(TerminalUpdate, (), (ticket, grid, push, wake))
NUVIK_WIRE_CODABLE(TerminalUpdate);

// Why the host ended the channel: the reason text of its close frame, not JSON.
enum class TerminalCloseReason { busy, expired, rateLimited, unsupported, timeout };

std::string_view rawValue(TerminalCloseReason reason);
// Exact, case-sensitive; any other text (or none) is a plain disconnection.
std::optional<TerminalCloseReason> parseRawValue(std::string_view raw, TerminalCloseReason*);
// 1001 (going away) for the watchdog's timeout, 1008 (policy violation) otherwise.
std::uint16_t closeCode(TerminalCloseReason reason);

}  // namespace nuvik
