#pragma once
// Owns the host's current repository catalog: reads it at start and then
// every poll interval, keeps the last reading, pushes every changed catalog to
// its subscribers and serves the logo images the catalog names.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Repos/RepoCatalogReading.hpp"
#include "Repos/RepoCatalogStream.hpp"
#include "Runtime/Services.hpp"
#include "nuvik/repos/RepoCatalog.hpp"

namespace nuvik::host {

class CommandRunner;
struct RepoCatalogReaderConfiguration;

struct RepoCatalogSubscription {
    UUID id;
    std::optional<RepoCatalog> current;  // none before the first poll
    std::shared_ptr<RepoCatalogStream> stream;
};

class RepoCatalogSource : public Poller, public std::enable_shared_from_this<RepoCatalogSource> {
public:
    using Duration = DurationClock::Duration;
    using Read = std::function<boost::asio::awaitable<RepoCatalogReading>(Date now)>;
    // The bytes of a logo file below a repository root, or none.
    using ReadLogo = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& root,
                                                                           const std::string& relative)>;
    using Now = std::function<Date()>;

    static constexpr std::chrono::seconds defaultPollInterval{300};

    // `now` empty: the system clock; `readLogo` empty: RepoLogoFinder::read;
    // `clock` empty: the continuous clock.
    RepoCatalogSource(boost::asio::any_io_executor executor, Duration pollInterval, Read read,
                      ReadLogo readLogo = {}, Now now = {}, std::shared_ptr<DurationClock> clock = {});

    // Over a catalog reader of its own; `blocking` runs the reader's file
    // system scans off the io threads when given.
    static std::shared_ptr<RepoCatalogSource> local(boost::asio::any_io_executor executor,
                                                    const RepoCatalogReaderConfiguration& configuration,
                                                    std::shared_ptr<CommandRunner> runner,
                                                    boost::asio::any_io_executor blocking = {});
    // A catalog of at most the one repository at `path` (its main worktree).
    static std::shared_ptr<RepoCatalogSource> rezozeRepository(boost::asio::any_io_executor executor,
                                                               std::string path,
                                                               std::shared_ptr<CommandRunner> runner);

    // Polls at once, then `pollInterval` after the end of each read; a second
    // start while polling does nothing.
    boost::asio::awaitable<void> start() override;
    // Ends polling and every subscription; `latest` survives.
    boost::asio::awaitable<void> stop() override;

    // `current` is not put into the stream: the caller sends it first.
    boost::asio::awaitable<RepoCatalogSubscription> subscribe();
    boost::asio::awaitable<void> unsubscribe(UUID id);
    boost::asio::awaitable<std::size_t> subscriberCount();

    // One read and, when it changed, one publication.
    boost::asio::awaitable<void> poll();

    boost::asio::awaitable<std::optional<RepoLogo>> logo(std::string repoId);

    // The last reading published; none before the first poll.
    boost::asio::awaitable<std::optional<RepoCatalogReading>> latest();
    // The same, read from any thread without waiting for the strand.
    std::optional<RepoCatalogReading> latestSnapshot() const;
    // The catalog of the last reading, in the shape other services take.
    std::function<boost::asio::awaitable<std::optional<RepoCatalog>>()> catalogReader();

private:
    template <class F> auto onStrand(F f);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Duration pollInterval_;
    Read read_;
    ReadLogo readLogo_;
    Now now_;
    std::shared_ptr<DurationClock> clock_;
    std::map<UUID, std::shared_ptr<RepoCatalogStream>> subscribers_;
    std::shared_ptr<boost::asio::cancellation_signal> pollTask_;
    std::optional<RepoCatalogReading> latest_;
    mutable std::mutex snapshotMutex_;
    std::optional<RepoCatalogReading> snapshot_;
};

}  // namespace nuvik::host
