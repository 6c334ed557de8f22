#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<std::expected<void, WireError>> SessionRegistry::linkParent(std::string childId, std::string parentId) {
    using Result = std::expected<void, WireError>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, childId, parentId]() -> asio::awaitable<Result> {
        // A child that is not published yet gets a short wait to appear.
        const bool isLive = self->merged_.contains(childId);
        auto recorded = self->parentLinks_.record(childId, parentId, isLive, self->now_());
        if (!recorded) co_return recorded;
        auto merging = self->recomputeOnStrand();
        co_await std::move(merging);
        co_return Result{};
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<std::optional<std::string>> SessionRegistry::parentSessionId(std::string childId) {
    using Result = std::optional<std::string>;
    auto self = shared_from_this();
    auto op = onStrand<Result>(
        [self, childId]() -> asio::awaitable<Result> { co_return self->parentLinks_.parentSessionId(childId); });
    auto parent = co_await std::move(op);
    co_return parent;
}

asio::awaitable<std::expected<std::optional<std::string>, WireError>> SessionRegistry::validateOptionalParent(
    std::optional<std::string> parentId) {
    using Result = std::expected<std::optional<std::string>, WireError>;
    auto self = shared_from_this();
    auto op = onStrand<Result>([self, parentId]() -> asio::awaitable<Result> {
        co_return ParentSessionStore::validateOptionalParent(parentId, self->merged_);
    });
    auto checked = co_await std::move(op);
    co_return checked;
}

}  // namespace nuvik::host
