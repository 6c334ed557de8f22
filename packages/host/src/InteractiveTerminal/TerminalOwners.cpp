#include "InteractiveTerminal/TerminalOwners.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

const WireError TerminalOwners::inputLimitReached{WireErrorCode::rateLimited, "Terminal input limit reached."};

void TerminalOwners::dropGrantsOf(UUID connection) {
    std::erase_if(grants_, [&](const auto& entry) { return entry.second.connection == connection; });
}

void TerminalOwners::open(std::string device, UUID connection, UUID window) {
    std::lock_guard lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (it->second.device == device) {
            dropGrantsOf(it->first);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    windows_[connection] = Window{std::move(device), window, {}};
}

void TerminalOwners::close(UUID connection) {
    std::lock_guard lock(mutex_);
    windows_.erase(connection);
    dropGrantsOf(connection);
}

void TerminalOwners::observe(UUID connection, const std::string& session, bool enabled) {
    std::lock_guard lock(mutex_);
    auto window = windows_.find(connection);
    if (enabled) {
        if (window != windows_.end()) window->second.sessions.insert(session);
        return;
    }
    if (window != windows_.end()) window->second.sessions.erase(session);
    std::erase_if(grants_, [&](const auto& entry) {
        return entry.second.connection == connection && entry.second.selection.session == session;
    });
}

SourceResult<UUID> TerminalOwners::take(const TerminalSelection& selection, const std::string& device, Instant now) {
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [&](const auto& entry) { return !isLive(entry.second, now); });
    const UUID* windowKey = nullptr;
    for (const auto& [key, window] : windows_)
        if (window.device == device && window.nonce == selection.window && window.sessions.contains(selection.session)) {
            windowKey = &key;
            break;
        }
    if (!windowKey) return std::unexpected(SourceError::stalePrompt());
    for (const auto& [lease, grant] : grants_)
        if (grant.connection == *windowKey || grant.selection.instance == selection.instance)
            return std::unexpected(SourceError::readOnly(std::string(anotherPane)));
    const UUID lease = UUID::random();
    grants_.emplace(lease, Grant{selection, *windowKey, now, RateLimiter(turnsPerSecond, std::chrono::seconds(1))});
    return lease;
}

SourceResult<void> TerminalOwners::turn(UUID lease, std::string_view bytes, InteractiveTerminal& terminal, Instant now,
                                        const Write& write) {
    {
        std::lock_guard lock(mutex_);
        auto grant = grants_.find(lease);
        if (grant == grants_.end() || !isLive(grant->second, now)) return std::unexpected(SourceError::stalePrompt());
        // The size test first: an oversized turn uses no slot of the limiter.
        if (bytes.size() > inputLimit) return std::unexpected(inputLimitReached);
        const auto instant = std::chrono::duration_cast<RateLimiter::Instant>(now.time_since_epoch());
        if (!grant->second.limiter.allow("", instant)) return std::unexpected(inputLimitReached);
        grant->second.lastTurn = now;
    }
    if (bytes.empty()) return {};
    // Fails closed: a turn is only ever written under the input check.
    if (!write) return std::unexpected(SourceError::notSupported());
    return write(bytes, terminal);
}

void TerminalOwners::release(UUID lease) {
    std::lock_guard lock(mutex_);
    grants_.erase(lease);
}

std::size_t TerminalOwners::windowCount() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

std::size_t TerminalOwners::grantCount() const {
    std::lock_guard lock(mutex_);
    return grants_.size();
}

asio::awaitable<bool> pollChange(std::chrono::steady_clock::time_point deadline) {
    const auto step = std::chrono::steady_clock::now() + std::chrono::milliseconds(4);
    const auto target = step < deadline ? step : deadline;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, target);
    auto sleeping = timer.async_wait(asio::use_awaitable);
    co_await std::move(sleeping);
    co_return target < deadline;
}

}  // namespace nuvik::host
