#include "Rezoze/RezozeHistory.hpp"

#include <array>
#include <cerrno>

#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unicode/utf8.h>

#include "Rezoze/RezozeScreen.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host::RezozeHistory {
namespace asio = boost::asio;
namespace {

std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

SourceFailure invalid() { return RezozeScreen::failure(RezozeScreen::Invalid::response); }

// Line feeds and printable characters only: no tabs, returns or escapes.
bool plainText(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
        if (!(c == 0x0A || (c >= 0x20 && c <= 0x7E) || c >= 0xA0)) return false;
    }
    return true;
}

}  // namespace

WireError expired() { return WireError(WireErrorCode::stalePrompt, "History changed. Read the latest window again."); }

std::string instance(const RezozePeer::Token& peer) {
    return TextChecks::sha256Hex(std::string_view(reinterpret_cast<const char*>(peer.data()), peer.size()));
}

SourceResult<std::optional<TerminalHistory>> decode(std::string_view bytes, const std::string& instance,
                                                    std::optional<std::uint64_t> before) {
    if (bytes.size() < 16 || bytes[0] != '\x01' || bytes[1] != 'H' || static_cast<unsigned char>(bytes[2]) > 160 ||
        bytes[3] != 0)
        return std::unexpected(invalid());
    const std::uint64_t older = bigEndian(bytes.substr(4, 8));
    const std::uint64_t length = bigEndian(bytes.substr(12, 4));
    if (length != bytes.size() - 16) return std::unexpected(invalid());
    if (before && older >= *before) return std::unexpected(invalid());
    if (bytes.size() == 16 && older == 0) return std::optional<TerminalHistory>{};
    std::string_view text = bytes.substr(16);
    if (text.empty() || !plainText(text)) return std::unexpected(invalid());
    TerminalHistory page;
    page.text = std::string(text);
    if (const auto columns = static_cast<unsigned char>(bytes[2]); columns != 0) page.columns = columns;
    if (older != 0) page.older = TerminalHistoryCursor{instance, older};
    if (!page.isBounded()) return std::unexpected(invalid());
    return std::optional<TerminalHistory>(std::move(page));
}

asio::awaitable<SourceResult<std::optional<TerminalHistory>>> read(int socket, std::string instance,
                                                                   std::optional<std::uint64_t> before) {
    using Clock = RezozeScreen::Clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::string data;
    std::array<char, 4096> buffer{};
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            if (data.size() + static_cast<std::size_t>(n) > maxAnswer) co_return std::unexpected(invalid());
            data.append(buffer.data(), static_cast<std::size_t>(n));
            if (Clock::now() >= deadline) co_return std::unexpected(invalid());
            continue;
        }
        if (n == 0) {
            if (data.empty() && before) co_return std::unexpected(SourceFailure(expired()));
            co_return decode(data, instance, before);
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return std::unexpected(invalid());
        if (errno != EINTR) {
            asio::steady_timer pause(executor, std::chrono::milliseconds(5));
            auto sleeping = pause.async_wait(asio::use_awaitable);
            co_await std::move(sleeping);
        }
        if (Clock::now() >= deadline) co_return std::unexpected(invalid());
    }
}

}  // namespace nuvik::host::RezozeHistory
