#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<std::vector<std::shared_ptr<SessionSource>>> SessionRegistry::sources() {
    using Sources = std::vector<std::shared_ptr<SessionSource>>;
    auto self = shared_from_this();
    auto op = onStrand<Sources>([self]() -> asio::awaitable<Sources> { co_return self->sources_; });
    auto listed = co_await std::move(op);
    co_return listed;
}

}  // namespace nuvik::host
