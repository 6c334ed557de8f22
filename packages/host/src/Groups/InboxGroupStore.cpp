#include "Groups/InboxGroupStore.hpp"

#include <cerrno>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Connection/Outbox.hpp"
#include "Files/BoundedFile.hpp"
#include "Files/BoundedFileIO.hpp"
#include "Groups/InboxGroupRules.hpp"
#include "Platform/SecureFile.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/frames/ServerFrame.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

WireError InboxGroupStore::storageError() {
    return WireError(WireErrorCode::adapterFailed, "The host could not access its inbox groups");
}

std::shared_ptr<InboxGroupStore> InboxGroupStore::make(asio::any_io_executor executor, std::filesystem::path directory) {
    return std::make_shared<InboxGroupStore>(std::move(executor), std::move(directory));
}

InboxGroupStore::InboxGroupStore(asio::any_io_executor executor, std::filesystem::path directory)
    : strand_(asio::make_strand(std::move(executor))), file_(std::move(directory) / std::string(fileName)) {}

template <class T, class F> asio::awaitable<T> InboxGroupStore::onStrand(F f) {
    auto op = asio::co_spawn(
        strand_, [self = shared_from_this(), f = std::move(f)]() mutable -> asio::awaitable<T> { co_return f(); },
        asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return result;
}

std::expected<InboxGroups, WireError> InboxGroupStore::read() {
    if (cached_) return *cached_;
    struct ::stat status {};
    if (::lstat(file_.c_str(), &status) != 0) {
        if (errno != ENOENT) return std::unexpected(storageError());
        cached_ = InboxGroups{};
        return *cached_;
    }
    if (!S_ISREG(status.st_mode)) return std::unexpected(storageError());
    auto bytes = BoundedFile::whole(file_, maxFileBytes, SystemFileIO::linksRefused());
    if (!bytes) return std::unexpected(storageError());
    auto decoded = WireCoding::decoder().decode<InboxGroups>(*bytes);
    if (!decoded || !InboxGroupRules::validate(*decoded)) return std::unexpected(storageError());
    cached_ = std::move(*decoded);
    return *cached_;
}

std::expected<void, WireError> InboxGroupStore::apply(const Change& change) {
    auto current = read();
    if (!current) return std::unexpected(current.error());
    InboxGroups copy = *current;
    if (auto changed = change(copy); !changed) return changed;
    if (auto valid = InboxGroupRules::validate(copy); !valid) return valid;
    if (copy == *current) return {};
    auto bytes = WireCoding::wireEncoder().encode(copy);
    if (!bytes) return std::unexpected(storageError());
    if (!SecureFile::write(*bytes, file_)) return std::unexpected(storageError());
    cached_ = copy;
    const ServerFrame frame = serverframe::groups{std::move(copy)};
    for (const auto& [id, outbox] : clients_) outbox->yield(frame, true);
    return {};
}

asio::awaitable<void> InboxGroupStore::connect(UUID connection, std::shared_ptr<Outbox> outbox) {
    auto op = onStrand<bool>([this, connection, outbox] {
        clients_[connection] = outbox;
        auto groups = read();
        if (groups)
            outbox->yield(serverframe::groups{std::move(*groups)}, true);
        else
            outbox->yield(serverframe::error{groups.error()}, true);
        return true;
    });
    co_await std::move(op);
}

asio::awaitable<void> InboxGroupStore::disconnect(UUID connection) {
    auto op = onStrand<bool>([this, connection] { return clients_.erase(connection) > 0; });
    co_await std::move(op);
}

asio::awaitable<std::expected<void, WireError>> InboxGroupStore::list(std::shared_ptr<Outbox> outbox) {
    using Result = std::expected<void, WireError>;
    auto op = onStrand<Result>([this, outbox]() -> Result {
        auto groups = read();
        if (!groups) return std::unexpected(groups.error());
        outbox->yield(serverframe::groups{std::move(*groups)}, true);
        return {};
    });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<std::expected<InboxGroups, WireError>> InboxGroupStore::snapshot() {
    using Result = std::expected<InboxGroups, WireError>;
    auto op = onStrand<Result>([this] { return read(); });
    auto result = co_await std::move(op);
    co_return result;
}

asio::awaitable<std::expected<void, WireError>> InboxGroupStore::update(Change change) {
    using Result = std::expected<void, WireError>;
    auto op = onStrand<Result>([this, change = std::move(change)] { return apply(change); });
    auto result = co_await std::move(op);
    co_return result;
}

}  // namespace nuvik::host
