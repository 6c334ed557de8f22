#pragma once
// The service behind the Today card: follows every agent session of the
// registry into the day's ledger, fills in work the live sessions did not
// show from today's transcripts, keeps the ledger in today.json so that a
// restart continues the same day, and publishes the day's statistics to its
// subscribers. Sessions meet their transcripts on one key: the reference of
// the agent's conversation id when the session has one.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "Runtime/Services.hpp"
#include "Today/TodayArchive.hpp"
#include "Today/TodayCalendar.hpp"
#include "Today/TodayLedger.hpp"
#include "Today/TodayStatsSource.hpp"
#include "nuvik/session/SessionState.hpp"

namespace nuvik {
struct ServerFrame;
struct SessionSummary;
}  // namespace nuvik

namespace nuvik::host {

class SessionFeed;
class SessionFrameStream;

class TodayTracker final : public RegistryFollower,
                           public TodayStatsSource,
                           public std::enable_shared_from_this<TodayTracker> {
public:
    static constexpr std::string_view fileName = "today.json";
    static constexpr std::int64_t maxFileBytes = 12'582'912;
    static constexpr std::size_t maxPendingRecords = 256;
    static constexpr std::int64_t titleCharacters = 64;
    static constexpr std::chrono::seconds defaultTickInterval{60};
    // The current date as a ledger date.
    using Now = std::function<double()>;

    struct Options {
        // None: nothing is loaded or saved.
        std::optional<std::filesystem::path> directory;
        // The home folder whose transcripts are read; none: no backfill.
        std::optional<std::filesystem::path> backfillFrom;
        std::shared_ptr<const TodayCalendar> calendar;  // null: the local time zone
        DurationClock::Duration tickInterval = defaultTickInterval;
        std::shared_ptr<DurationClock> clock;  // null: the continuous clock
        Now now;                               // empty: the system clock
    };

    // Loads today.json (or starts a new day); never fails.
    static std::shared_ptr<TodayTracker> make(boost::asio::any_io_executor executor, Options options);
    TodayTracker(boost::asio::any_io_executor executor, Options options);

    // Follows the registry; a second start does nothing.
    boost::asio::awaitable<void> start(std::shared_ptr<SessionRegistry> registry) override;
    boost::asio::awaitable<void> start(std::shared_ptr<SessionFeed> feed);
    // Ends every task, leaves the registry, saves and ends every subscriber's stream.
    boost::asio::awaitable<void> stop() override;

    boost::asio::awaitable<TodayStatsSubscription> subscribe() override;
    boost::asio::awaitable<void> unsubscribe(UUID id) override;
    // The statistics as of now; the ledger itself is not rolled.
    boost::asio::awaitable<TodayStats> current();

    // One registry frame and one periodic tick, as the tasks run them.
    boost::asio::awaitable<void> handle(ServerFrame frame);
    boost::asio::awaitable<void> tick();

    // For tests and diagnostics.
    boost::asio::awaitable<TodayLedger> ledger();
    // Transcript reads still running: the start-up backfill counts as one.
    boost::asio::awaitable<std::size_t> pendingReads();
    boost::asio::awaitable<std::size_t> subscriberCount();

    // The session key of a conversation id text, when it is one.
    static std::optional<std::string> conversationKey(const std::optional<std::string>& agentSessionID);

private:
    struct Presence {
        std::string key;
        SessionState state;
    };
    struct Subscription {
        std::shared_ptr<SessionFeed> feed;
        UUID id;
    };

    template <class T, class F> boost::asio::awaitable<T> onStrand(F f);
    void load();
    boost::asio::awaitable<void> startOnStrand(std::shared_ptr<SessionFeed> feed);
    void handleFrame(const ServerFrame& frame);
    void tickOnStrand();
    std::string remember(const SessionSummary& session);
    std::optional<SessionState> state(const std::string& key) const;
    void requestRecord(const UUID& conversation);
    void incorporate(const TodayArchive::Backfill& backfill, double day);
    void startBackfill();
    void startReading(std::shared_ptr<SessionFrameStream> stream);
    void startTicking();
    TodayStats statsNow() const;
    void publish();
    void save();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::optional<std::filesystem::path> file_;
    std::shared_ptr<const TodayCalendar> calendar_;
    DurationClock::Duration tickInterval_;
    std::shared_ptr<DurationClock> clock_;
    Now now_;
    TodayLedger ledger_;
    std::shared_ptr<TodayArchive> archive_;
    std::shared_ptr<std::atomic<bool>> backfillCancelled_;
    bool backfillRunning_ = false;
    std::map<UUID, std::shared_ptr<std::atomic<bool>>> pendingRecords_;
    std::map<std::string, Presence> states_;
    std::map<std::string, std::string> titles_;
    std::map<UUID, std::shared_ptr<TodayStatsStream>> subscribers_;
    std::shared_ptr<boost::asio::cancellation_signal> task_;
    std::shared_ptr<boost::asio::cancellation_signal> tickTask_;
    std::optional<Subscription> subscription_;
};

}  // namespace nuvik::host
