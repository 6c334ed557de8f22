#include "Rezoze/RezozeScreen.hpp"

#include <array>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace RezozeScreen {
namespace {

std::uint32_t bigEndian32(std::string_view bytes) {
    return (std::uint32_t(static_cast<unsigned char>(bytes[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(bytes[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(bytes[2])) << 8) | std::uint32_t(static_cast<unsigned char>(bytes[3]));
}

void dropLeadingNotices(std::string& data) {
    std::size_t at = 0;
    while (data.size() - at > 3 && std::string_view(data).substr(at, 4) == noticeFrame) at += 4;
    data.erase(0, at);
}

}  // namespace

Date nowDate() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::optional<std::size_t> frameLength(std::string_view header) {
    if (header.size() < 8) return std::nullopt;
    const auto columns = static_cast<unsigned char>(header[2]);
    const auto rows = static_cast<unsigned char>(header[3]);
    if (header[0] != '\x01' || header[1] != 'S' || columns < 1 || columns > 160 || rows < 1 || rows > 64)
        return std::nullopt;
    const std::uint32_t length = bigEndian32(header.substr(4, 4));
    if (length > maxPayload) return std::nullopt;
    return std::size_t{length} + 8;
}

asio::awaitable<std::expected<TerminalGrid, Invalid>> grid(int socket, bool oneShot, bool notices,
                                                           Clock::time_point deadline) {
    std::string data;
    std::array<char, 4096> buffer{};
    bool needHeader = true;
    std::size_t expected = 0;
    while (true) {
        if (Clock::now() >= deadline) co_return std::unexpected(Invalid::response);
        const std::size_t wanted = needHeader ? 8 : expected;
        const std::size_t remaining = wanted > data.size() ? wanted - data.size() : 0;
        if (!oneShot && !needHeader && data.size() == expected) break;
        const std::size_t ask = std::max<std::size_t>(1, std::min(buffer.size(), remaining));
        const ssize_t n = ::recv(socket, buffer.data(), ask, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                auto waiting = RezozeReadiness::waitReadable({socket}, deadline);
                co_await std::move(waiting);
                continue;
            }
            co_return std::unexpected(Invalid::response);
        }
        if (n == 0) {
            if (oneShot && !needHeader && data.size() == expected) break;
            co_return std::unexpected(Invalid::response);
        }
        if (static_cast<std::size_t>(n) > remaining) co_return std::unexpected(Invalid::response);
        data.append(buffer.data(), static_cast<std::size_t>(n));
        if (needHeader) {
            if (notices) dropLeadingNotices(data);
            if (data.size() >= 8) {
                auto length = frameLength(data);
                if (!length) co_return std::unexpected(Invalid::response);
                expected = *length;
                needHeader = false;
            }
        }
    }
    TerminalGrid result;
    result.columns = static_cast<unsigned char>(data[2]);
    result.rows = static_cast<unsigned char>(data[3]);
    result.vt = Data::fromString(std::string_view(data).substr(8));
    co_return result;
}

asio::awaitable<std::expected<bool, Invalid>> notice(int socket, Clock::time_point deadline) {
    while (true) {
        char bytes[4];
        const ssize_t n = ::recv(socket, bytes, sizeof bytes, 0);
        if (n == 4) {
            if (std::string_view(bytes, 4) == noticeFrame) co_return true;
            co_return std::unexpected(Invalid::response);
        }
        if (n >= 0) co_return std::unexpected(Invalid::response);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::unexpected(Invalid::response);
        if (Clock::now() >= deadline) co_return false;
        auto waiting = RezozeReadiness::waitReadable({socket}, deadline);
        co_await std::move(waiting);
    }
}

asio::awaitable<std::expected<ScreenSnapshot, Invalid>> read(int socket, std::string sessionID) {
    auto reading = grid(socket, true, false, Clock::now() + std::chrono::seconds(2));
    auto frame = co_await std::move(reading);
    if (!frame) co_return std::unexpected(frame.error());
    std::string text = frame->vt.toString();
    if (!text::isValidUTF8(text)) co_return std::unexpected(Invalid::response);
    co_return ScreenSnapshot{std::move(sessionID), frame->columns, frame->rows, std::move(text), nowDate()};
}

SourceFailure failure(Invalid) { return SourceError::commandFailed("keeper screen reply malformed"); }

}  // namespace RezozeScreen

RezozeScreenFollower::RezozeScreenFollower(RezozeHandle handle, RezozeDirectory directory,
                                           RezozeDirectory::Endpoint endpoint, std::string name)
    : handle_(std::move(handle)), directory_(std::move(directory)), endpoint_(std::move(endpoint)),
      name_(std::move(name)) {}

RezozeScreenFollower::~RezozeScreenFollower() = default;

bool RezozeScreenFollower::requestGrid() {
    static constexpr std::string_view request{"\x01S\x00\x00", 4};
    return !closed_ && ::send(handle_->get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(request.size());
}

asio::awaitable<SourceResult<ScreenSnapshot>> RezozeScreenFollower::readGrid(RezozeScreen::Clock::time_point deadline) {
    if (closed_) co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    auto reading = RezozeScreen::grid(handle_->get(), false, true, deadline);
    auto frame = co_await std::move(reading);
    if (!frame) co_return std::unexpected(RezozeScreen::failure(frame.error()));
    std::string text = frame->vt.toString();
    if (!text::isValidUTF8(text)) co_return std::unexpected(RezozeScreen::failure(RezozeScreen::Invalid::response));
    co_return ScreenSnapshot{name_, frame->columns, frame->rows, std::move(text), RezozeScreen::nowDate()};
}

asio::awaitable<SourceResult<ScreenSnapshot>> RezozeScreenFollower::current(Duration within) {
    const auto deadline = RezozeScreen::Clock::now() + within;
    if (firstRead_ && !requestGrid()) co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
    firstRead_ = true;
    auto reading = readGrid(deadline);
    auto result = co_await std::move(reading);
    co_return result;
}

asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> RezozeScreenFollower::next(Duration within) {
    using Result = SourceResult<std::optional<ScreenSnapshot>>;
    const auto until = RezozeScreen::Clock::now() + within;
    if (closed_ || !directory_.contains(endpoint_, name_)) co_return Result(std::unexpected(SourceError::stalePrompt()));
    if (!firstRead_) {
        // The grid sent with the request is the first screen.
        auto reading = current(within);
        auto first = co_await std::move(reading);
        if (!first) co_return Result(std::unexpected(first.error()));
        co_return Result(std::optional<ScreenSnapshot>(std::move(*first)));
    }
    auto waiting = RezozeScreen::notice(handle_->get(), until);
    auto arrived = co_await std::move(waiting);
    if (closed_) co_return Result(std::unexpected(SourceError::stalePrompt()));
    if (!arrived) co_return Result(std::unexpected(RezozeScreen::failure(arrived.error())));
    if (!*arrived) co_return Result(std::optional<ScreenSnapshot>{});
    if (!directory_.contains(endpoint_, name_)) co_return Result(std::unexpected(SourceError::stalePrompt()));
    if (!requestGrid()) co_return Result(std::unexpected(SourceError::stalePrompt()));
    auto reading = readGrid(RezozeScreen::Clock::now() + std::chrono::seconds(2));
    auto result = co_await std::move(reading);
    if (!result) co_return Result(std::unexpected(result.error()));
    co_return Result(std::optional<ScreenSnapshot>(std::move(*result)));
}

void RezozeScreenFollower::close() {
    if (closed_) return;
    closed_ = true;
    // Wakes a pending read with an end of stream; the descriptor closes with the follower.
    ::shutdown(handle_->get(), SHUT_RDWR);
}

}  // namespace nuvik::host
