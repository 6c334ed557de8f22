#include "Rezoze/RezozeInteractive.hpp"

#include <sys/socket.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

RezozeInteractive::RezozeInteractive(RezozeHandle handle, RezozeDirectory directory,
                                     RezozeDirectory::Endpoint endpoint, std::string name, bool notices)
    : handle_(std::move(handle)),
      directory_(std::move(directory)),
      endpoint_(std::move(endpoint)),
      name_(std::move(name)),
      notices_(notices) {}

SourceResult<void> RezozeInteractive::sendFrame(std::string_view frame) {
    if (!handle_->valid() || !directory_.contains(endpoint_, name_)) return std::unexpected(SourceError::stalePrompt());
    if (::send(handle_->get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        return std::unexpected(SourceError::stalePrompt());
    return {};
}

SourceResult<void> RezozeInteractive::input(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maxInput) return std::unexpected(SourceError::notSupported());
    std::string frame{'\x01', 'I', static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xFF)};
    frame.append(bytes);
    return sendFrame(frame);
}

asio::awaitable<SourceResult<TerminalGrid>> RezozeInteractive::readGrid() {
    static constexpr std::string_view request{"\x01S\x00\x00", 4};
    if (auto sent = sendFrame(request); !sent) co_return std::unexpected(sent.error());
    auto reading = RezozeScreen::grid(handle_->get(), false, notices_, RezozeScreen::Clock::now() + std::chrono::seconds(2));
    auto grid = co_await std::move(reading);
    if (!grid) co_return std::unexpected(RezozeScreen::failure(grid.error()));
    co_return std::move(*grid);
}

asio::awaitable<SourceResult<TerminalGrid>> RezozeInteractive::screen() {
    {
        std::lock_guard lock(mutex_);
        checkedGrid_.reset();
    }
    auto reading = readGrid();
    auto grid = co_await std::move(reading);
    co_return grid;
}

asio::awaitable<SourceResult<std::optional<std::string>>> RezozeInteractive::inputScreen() {
    auto reading = readGrid();
    auto grid = co_await std::move(reading);
    if (!grid) co_return std::unexpected(grid.error());
    {
        std::lock_guard lock(mutex_);
        checkedGrid_ = *grid;
    }
    std::string text = grid->vt.toString();
    if (grid->isSupported() && text::isValidUTF8(text)) co_return std::optional<std::string>(std::move(text));
    co_return std::optional<std::string>{};
}

std::optional<TerminalGrid> RezozeInteractive::consumeCheckedGrid() {
    std::lock_guard lock(mutex_);
    return std::exchange(checkedGrid_, std::nullopt);
}

asio::awaitable<SourceResult<bool>> RezozeInteractive::change(RezozeScreen::Clock::time_point until) {
    if (notices_) {
        if (!directory_.contains(endpoint_, name_)) co_return std::unexpected(SourceFailure(SourceError::stalePrompt()));
        auto waiting = RezozeScreen::notice(handle_->get(), until);
        auto arrived = co_await std::move(waiting);
        if (!arrived) co_return std::unexpected(RezozeScreen::failure(arrived.error()));
        co_return *arrived;
    }
    // Without notices the screen may have changed after a short pause.
    const auto now = RezozeScreen::Clock::now();
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, std::min(until, now + std::chrono::milliseconds(4)));
    auto sleeping = timer.async_wait(asio::use_awaitable);
    co_await std::move(sleeping);
    co_return RezozeScreen::Clock::now() < until;
}

void RezozeInteractive::close() { handle_->close(); }

}  // namespace nuvik::host
