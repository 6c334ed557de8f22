#include "Registry/SessionRegistry+Internal.hpp"
#include "Streams/ScreenFollowingSource.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> SessionRegistry::screen(std::string sessionID) {
    using Result = SourceResult<std::optional<ScreenSnapshot>>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, sessionID]() -> asio::awaitable<Result> {
        auto route = self->routeOnStrand(sessionID, SessionCapabilities::readScreen);
        if (!route) co_return std::unexpected(SourceFailure(std::move(route.error())));
        auto source = route->source;
        auto reading = source->screen(route->rawID);
        auto snapshot = co_await std::move(reading);
        if (snapshot && *snapshot) {
            (*snapshot)->sessionId = sessionID;
            // A pending model switch may be confirmed by this very screen.
            if (self->modelPending_.contains(sessionID)) {
                auto confirming = self->confirmModelScreenOnStrand(sessionID, (*snapshot)->vt);
                co_await std::move(confirming);
            }
        }
        co_return snapshot;
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<std::expected<std::shared_ptr<ScreenFollower>, SourceError>> SessionRegistry::followScreen(
    std::string sessionID) {
    auto routing = route(sessionID, SessionCapabilities::readScreen);
    auto found = co_await std::move(routing);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto following = std::dynamic_pointer_cast<ScreenFollowingSource>(found->source);
    if (!following) co_return std::shared_ptr<ScreenFollower>{};
    auto opening = following->followScreen(found->rawID);
    auto follower = co_await std::move(opening);
    co_return follower;
}

}  // namespace nuvik::host
