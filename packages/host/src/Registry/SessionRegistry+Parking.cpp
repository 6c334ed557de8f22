#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<SourceResult<void>> SessionRegistry::parkOnStrand(std::string sessionID, std::optional<Date> until) {
    auto parked = parking_.park(sessionID, until, merged_);
    if (!parked) co_return std::unexpected(std::move(parked.error()));
    auto merging = recomputeOnStrand();
    co_await std::move(merging);
    co_return SourceResult<void>{};
}

asio::awaitable<SourceResult<void>> SessionRegistry::park(std::string sessionID, std::optional<Date> until) {
    auto self = shared_from_this();
    auto op = onStrand<SourceResult<void>>([self, sessionID, until]() { return self->parkOnStrand(sessionID, until); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<void> SessionRegistry::unpark(std::string sessionID) {
    auto self = shared_from_this();
    auto op = onStrand<void>([self, sessionID]() -> asio::awaitable<void> {
        // Nothing was parked: nothing to save and nothing to merge.
        if (!self->parking_.unpark(sessionID)) co_return;
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
    });
    co_await std::move(op);
}

}  // namespace nuvik::host
