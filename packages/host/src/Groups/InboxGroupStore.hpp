#pragma once
// The host's one set of inbox groups, shared by every paired device and kept
// in groups.json: read once, validated on every read and write, written
// privately, and sent as a groups frame to each connection that asked for
// groups whenever it changes. A file that cannot be read or breaks a rule is
// never overwritten: every change fails until it is repaired or removed.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "nuvik/coding/WireValues.hpp"
#include "nuvik/inbox/InboxGroups.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class Outbox;

class InboxGroupStore : public std::enable_shared_from_this<InboxGroupStore> {
public:
    static constexpr std::string_view fileName = "groups.json";
    static constexpr std::int64_t maxFileBytes = 262'144;
    // An edit of a copy of the groups; its error ends the change.
    using Change = std::function<std::expected<void, WireError>(InboxGroups&)>;

    static WireError storageError();

    // Touches nothing on disk until the first read.
    static std::shared_ptr<InboxGroupStore> make(boost::asio::any_io_executor executor,
                                                 std::filesystem::path directory);
    InboxGroupStore(boost::asio::any_io_executor executor, std::filesystem::path directory);

    // Registers the outbox (replacing one under the same id) and sends it the
    // current groups, or an error frame when they cannot be read.
    boost::asio::awaitable<void> connect(UUID connection, std::shared_ptr<Outbox> outbox);
    boost::asio::awaitable<void> disconnect(UUID connection);
    // Sends the current groups to the outbox.
    boost::asio::awaitable<std::expected<void, WireError>> list(std::shared_ptr<Outbox> outbox);
    boost::asio::awaitable<std::expected<InboxGroups, WireError>> snapshot();
    // Applies, validates, saves and sends; an unchanged result is neither
    // saved nor sent.
    boost::asio::awaitable<std::expected<void, WireError>> update(Change change);

    const std::filesystem::path& file() const { return file_; }

private:
    template <class T, class F> boost::asio::awaitable<T> onStrand(F f);
    std::expected<InboxGroups, WireError> read();
    std::expected<void, WireError> apply(const Change& change);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::filesystem::path file_;
    std::optional<InboxGroups> cached_;
    std::map<UUID, std::shared_ptr<Outbox>> clients_;
};

}  // namespace nuvik::host
