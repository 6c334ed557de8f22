#pragma once
// Screen frames of a keeper ([01 'S' columns rows] + 32-bit length + the
// screen as escape sequences) and its 4-byte change notices, read from a
// non-blocking socket before a deadline without blocking a thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Rezoze/RezozeDirectory.hpp"
#include "Rezoze/RezozeReadiness.hpp"
#include "Sources/SessionSource.hpp"
#include "Streams/ScreenFollower.hpp"
#include "nuvik/session/ScreenSnapshot.hpp"
#include "nuvik/terminal/InteractiveTerminal.hpp"

namespace nuvik::host {

namespace RezozeScreen {

using Clock = RezozeReadiness::Clock;

inline constexpr std::string_view noticeFrame{"\x01U\x00\x00", 4};
inline constexpr std::size_t maxPayload = 65'536;

// Every malformed, truncated, oversized, late or unexpected reply.
enum class Invalid { response };

// The total length of a frame from its 8-byte header.
std::optional<std::size_t> frameLength(std::string_view header);

// oneShot: the keeper closes right after the frame, and nothing may follow.
// notices: change notices before the frame are skipped.
boost::asio::awaitable<std::expected<TerminalGrid, Invalid>> grid(int socket, bool oneShot, bool notices,
                                                                   Clock::time_point deadline);
// True when a notice arrived; false at the deadline.
boost::asio::awaitable<std::expected<bool, Invalid>> notice(int socket, Clock::time_point deadline);
// The one frame of a socket opened with the `screen` request (2 s).
boost::asio::awaitable<std::expected<ScreenSnapshot, Invalid>> read(int socket, std::string sessionID);

Date nowDate();

// A frame that failed, as the source reports it.
SourceFailure failure(Invalid);

}  // namespace RezozeScreen

// A followed screen: one socket opened with `screenFollow`, turning change
// notices into fresh snapshots.
class RezozeScreenFollower final : public ScreenFollower {
public:
    RezozeScreenFollower(RezozeHandle handle, RezozeDirectory directory, RezozeDirectory::Endpoint endpoint,
                         std::string name);
    ~RezozeScreenFollower() override;

    // First the grid the keeper sent with the request, later a fresh one.
    boost::asio::awaitable<SourceResult<ScreenSnapshot>> current(Duration within) override;
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> next(Duration within) override;
    void close() override;

    const std::string& name() const { return name_; }

private:
    boost::asio::awaitable<SourceResult<ScreenSnapshot>> readGrid(RezozeScreen::Clock::time_point deadline);
    bool requestGrid();

    RezozeHandle handle_;
    RezozeDirectory directory_;
    RezozeDirectory::Endpoint endpoint_;
    std::string name_;
    bool firstRead_ = false;
    std::atomic<bool> closed_{false};
};

}  // namespace nuvik::host
