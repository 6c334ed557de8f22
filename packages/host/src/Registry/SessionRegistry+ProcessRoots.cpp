#include "Registry/SessionRegistry+Internal.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> SessionRegistry::processRoots() {
    using Roots = std::map<std::string, std::vector<std::int32_t>>;
    auto self = shared_from_this();
    auto op = onStrand<Roots>([self]() -> asio::awaitable<Roots> {
        Roots roots;
        const auto sources = self->sources_;
        for (const auto& source : sources) {
            const std::string prefix = source->id() + ":";
            auto asking = source->processRoots();
            auto found = co_await std::move(asking);
            // Read after the source answered: only sessions published now count.
            for (auto& [id, pids] : found) {
                if (pids.empty()) continue;
                std::string sessionID = id.starts_with(prefix) ? id : prefix + id;
                if (!self->merged_.contains(sessionID)) continue;
                roots[std::move(sessionID)] = std::move(pids);
            }
        }
        co_return roots;
    });
    auto roots = co_await std::move(op);
    co_return roots;
}

}  // namespace nuvik::host
