#include "Repos/RepoCatalogStream.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace nuvik::host {
namespace asio = boost::asio;

RepoCatalogStream::RepoCatalogStream(asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

asio::awaitable<std::optional<RepoCatalog>> RepoCatalogStream::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!pending_.empty()) {
                RepoCatalog catalog = std::move(pending_.front());
                pending_.pop_front();
                co_return catalog;
            }
            if (finished_) co_return std::nullopt;
        }
        auto waiting = wake_.async_receive(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

std::optional<RepoCatalog> RepoCatalogStream::tryNext() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    RepoCatalog catalog = std::move(pending_.front());
    pending_.pop_front();
    return catalog;
}

void RepoCatalogStream::yield(RepoCatalog catalog) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        pending_.push_back(std::move(catalog));
        while (pending_.size() > buffered) pending_.pop_front();
    }
    wake_.try_send(boost::system::error_code{});
}

void RepoCatalogStream::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

bool RepoCatalogStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace nuvik::host
