#include "Today/TodayTracker.hpp"

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Files/BoundedFile.hpp"
#include "Files/BoundedFileIO.hpp"
#include "KeepAwake/SessionFeed.hpp"
#include "Platform/SecureFile.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Today/TodayTurns.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/push/PushReference.hpp"
#include "nuvik/text/UnicodeText.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

double systemNow() {
    return TodayTurns::ledgerDate(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

std::string lowercased(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<std::string> lastComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with("/")) path.remove_suffix(1);
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

}  // namespace

std::shared_ptr<TodayTracker> TodayTracker::make(asio::any_io_executor executor, Options options) {
    return std::make_shared<TodayTracker>(std::move(executor), std::move(options));
}

TodayTracker::TodayTracker(asio::any_io_executor executor, Options options)
    : strand_(asio::make_strand(std::move(executor))),
      calendar_(options.calendar ? std::move(options.calendar) : TodayCalendar::local()),
      tickInterval_(options.tickInterval),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<ContinuousClock>()),
      now_(options.now ? std::move(options.now) : Now(systemNow)) {
    if (options.directory) file_ = *options.directory / std::string(fileName);
    if (options.backfillFrom) archive_ = std::make_shared<TodayArchive>(*options.backfillFrom);
    load();
}

std::optional<std::string> TodayTracker::conversationKey(const std::optional<std::string>& agentSessionID) {
    if (!agentSessionID) return std::nullopt;
    auto id = UUID::parse(*agentSessionID);
    if (!id) return std::nullopt;
    return PushReference::forSession(lowercased(id->uuidString()));
}

template <class T, class F> asio::awaitable<T> TodayTracker::onStrand(F f) {
    auto op = asio::co_spawn(
        strand_, [self = shared_from_this(), f = std::move(f)]() mutable -> asio::awaitable<T> { co_return f(); },
        asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return result;
}

void TodayTracker::load() {
    const double t0 = now_();
    const double today = calendar_->startOfDay(t0).value_or(t0);
    const auto fresh = [&] { ledger_ = TodayLedger::fresh(t0, *calendar_); };
    if (!file_) return fresh();
    auto bytes = BoundedFile::whole(*file_, maxFileBytes, SystemFileIO::linksFollowed());
    if (!bytes) return fresh();
    auto decoded = WireCoding::decoder().decode<TodayLedger>(*bytes);
    if (!decoded || decoded->dayStart > t0) return fresh();
    // The set is kept sorted in memory; a file may list it in any order.
    std::sort(decoded->active.begin(), decoded->active.end());
    decoded->active.erase(std::unique(decoded->active.begin(), decoded->active.end()), decoded->active.end());
    decoded->resumeAfterRestart();
    decoded->roll(t0, *calendar_);
    if (decoded->dayStart != today) return fresh();
    ledger_ = std::move(*decoded);
}

asio::awaitable<void> TodayTracker::start(std::shared_ptr<SessionRegistry> registry) {
    auto starting = start(std::static_pointer_cast<SessionFeed>(registry));
    co_await std::move(starting);
}

asio::awaitable<void> TodayTracker::start(std::shared_ptr<SessionFeed> feed) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(strand_, [self, feed]() { return self->startOnStrand(feed); }, asio::use_awaitable);
    co_await std::move(op);
}

asio::awaitable<void> TodayTracker::startOnStrand(std::shared_ptr<SessionFeed> feed) {
    if (task_) co_return;
    auto signal = std::make_shared<asio::cancellation_signal>();
    task_ = signal;
    std::shared_ptr<SessionFrameStream> stream;
    if (feed) {
        auto connecting = feed->connect(std::nullopt);
        SessionSubscription subscription = co_await std::move(connecting);
        if (task_ != signal) {
            // Stopped while connecting.
            auto leaving = feed->disconnect(subscription.id);
            co_await std::move(leaving);
            co_return;
        }
        subscription_ = Subscription{feed, subscription.id};
        for (const auto& frame : subscription.initial) handleFrame(frame);
        stream = subscription.stream;
    }
    startBackfill();
    startReading(std::move(stream));
    startTicking();
}

void TodayTracker::startBackfill() {
    if (!archive_) return;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    backfillCancelled_ = cancelled;
    backfillRunning_ = true;
    const double day = ledger_.dayStart;
    auto self = shared_from_this();
    auto archive = archive_;
    asio::co_spawn(
        strand_,
        [self, archive, cancelled, day]() -> asio::awaitable<void> {
            TodayArchive::Cancelled isCancelled = [cancelled] { return cancelled->load(); };
            auto listing = archive->files(day, isCancelled);
            auto listed = co_await std::move(listing);
            if (!cancelled->load()) {
                if (listed.incomplete) self->incorporate(TodayArchive::Backfill{std::nullopt, true}, day);
                for (const auto& file : listed.files) {
                    if (cancelled->load()) break;
                    auto reading = archive->read(file, isCancelled);
                    auto backfill = co_await std::move(reading);
                    if (cancelled->load()) break;
                    self->incorporate(backfill, day);
                }
            }
            if (self->backfillCancelled_ == cancelled) self->backfillRunning_ = false;
        },
        asio::detached);
}

void TodayTracker::startReading(std::shared_ptr<SessionFrameStream> stream) {
    if (!stream) return;
    auto signal = task_;
    std::weak_ptr<TodayTracker> weak = weak_from_this();
    asio::co_spawn(
        strand_,
        // The task keeps its signal: its slot must outlive the task.
        [weak, stream, signal]() -> asio::awaitable<void> {
            try {
                for (;;) {
                    auto reading = stream->next();
                    std::optional<ServerFrame> frame = co_await std::move(reading);
                    if (!frame) co_return;
                    auto self = weak.lock();
                    if (!self) continue;
                    self->handleFrame(*frame);
                }
            } catch (...) {
                // Cancelled at stop, or the stream failed.
            }
        },
        asio::bind_cancellation_slot(signal->slot(), asio::detached));
}

void TodayTracker::startTicking() {
    auto signal = std::make_shared<asio::cancellation_signal>();
    tickTask_ = signal;
    std::weak_ptr<TodayTracker> weak = weak_from_this();
    auto clock = clock_;
    const auto interval = tickInterval_;
    asio::co_spawn(
        strand_,
        [weak, clock, interval, signal]() -> asio::awaitable<void> {
            for (;;) {
                try {
                    auto sleeping = clock->sleepUntil(clock->now() + interval);
                    co_await std::move(sleeping);
                } catch (...) {
                    co_return;
                }
                auto self = weak.lock();
                if (!self) co_return;
                self->tickOnStrand();
            }
        },
        asio::bind_cancellation_slot(signal->slot(), asio::detached));
}

asio::awaitable<void> TodayTracker::stop() {
    auto op = onStrand<bool>([this] {
        if (backfillCancelled_) backfillCancelled_->store(true);
        backfillCancelled_.reset();
        backfillRunning_ = false;
        for (auto& [conversation, cancelled] : pendingRecords_) cancelled->store(true);
        pendingRecords_.clear();
        if (task_) task_->emit(asio::cancellation_type::all);
        if (tickTask_) tickTask_->emit(asio::cancellation_type::all);
        task_.reset();
        tickTask_.reset();
        return true;
    });
    co_await std::move(op);
    // Leaving the registry waits on the registry, not on this strand.
    std::optional<Subscription> subscription;
    auto taking = onStrand<bool>([this, &subscription] {
        subscription.swap(subscription_);
        return true;
    });
    co_await std::move(taking);
    if (subscription && subscription->feed) {
        auto leaving = subscription->feed->disconnect(subscription->id);
        co_await std::move(leaving);
    }
    auto ending = onStrand<bool>([this] {
        save();
        for (auto& [id, stream] : subscribers_) stream->finish();
        subscribers_.clear();
        return true;
    });
    co_await std::move(ending);
}

asio::awaitable<TodayStatsSubscription> TodayTracker::subscribe() {
    auto executor = strand_.get_inner_executor();
    auto op = onStrand<TodayStatsSubscription>([this, executor] {
        TodayStatsSubscription subscription{UUID::random(), statsNow(), std::make_shared<TodayStatsStream>(executor)};
        subscribers_[subscription.id] = subscription.stream;
        return subscription;
    });
    auto subscription = co_await std::move(op);
    co_return subscription;
}

asio::awaitable<void> TodayTracker::unsubscribe(UUID id) {
    auto op = onStrand<bool>([this, id] {
        auto found = subscribers_.find(id);
        if (found == subscribers_.end()) return false;
        found->second->finish();
        subscribers_.erase(found);
        return true;
    });
    co_await std::move(op);
}

asio::awaitable<TodayStats> TodayTracker::current() {
    auto op = onStrand<TodayStats>([this] { return statsNow(); });
    auto stats = co_await std::move(op);
    co_return stats;
}

asio::awaitable<void> TodayTracker::handle(ServerFrame frame) {
    auto op = onStrand<bool>([this, frame = std::move(frame)] {
        handleFrame(frame);
        return true;
    });
    co_await std::move(op);
}

asio::awaitable<void> TodayTracker::tick() {
    auto op = onStrand<bool>([this] {
        tickOnStrand();
        return true;
    });
    co_await std::move(op);
}

asio::awaitable<TodayLedger> TodayTracker::ledger() {
    auto op = onStrand<TodayLedger>([this] { return ledger_; });
    auto ledger = co_await std::move(op);
    co_return ledger;
}

asio::awaitable<std::size_t> TodayTracker::pendingReads() {
    auto op = onStrand<std::size_t>([this] { return pendingRecords_.size() + (backfillRunning_ ? 1 : 0); });
    auto count = co_await std::move(op);
    co_return count;
}

asio::awaitable<std::size_t> TodayTracker::subscriberCount() {
    auto op = onStrand<std::size_t>([this] { return subscribers_.size(); });
    auto count = co_await std::move(op);
    co_return count;
}

TodayStats TodayTracker::statsNow() const {
    TodayLedger copy = ledger_;
    copy.roll(now_(), *calendar_);
    return copy.stats(now_(), titles_);
}

void TodayTracker::handleFrame(const ServerFrame& frame) {
    const TodayLedger before = ledger_;
    const double t = now_();
    if (const auto* snapshot = std::get_if<serverframe::snapshot>(&frame)) {
        states_.clear();
        for (const auto& session : snapshot->sessions)
            if (session.source != "pi") remember(session);
        std::map<std::string, SessionState> combined;
        for (const auto& [id, presence] : states_)
            if (!combined.contains(presence.key))
                if (auto s = state(presence.key)) combined.emplace(presence.key, *s);
        ledger_.baseline(combined, t, *calendar_);
    } else if (const auto* updated = std::get_if<serverframe::sessionUpdated>(&frame)) {
        const auto& session = updated->session;
        if (session.source == "pi") return;
        ledger_.roll(t, *calendar_);
        std::optional<Presence> previous;
        if (auto found = states_.find(session.id); found != states_.end()) previous = found->second;
        const std::string key = remember(session);
        const bool keyChanged = previous && previous->key != key;
        if (keyChanged)
            ledger_.observe(previous->key, state(previous->key).value_or(SessionState::unknown()), t, *calendar_);
        const bool unchanged = previous && !keyChanged && previous->state == session.state;
        if (!unchanged) {
            ledger_.observe(key, state(key).value_or(session.state), t, *calendar_);
            if (!previous || keyChanged)
                if (session.agentSessionID)
                    if (auto conversation = UUID::parse(*session.agentSessionID)) requestRecord(*conversation);
        }
    } else if (const auto* removed = std::get_if<serverframe::sessionRemoved>(&frame)) {
        auto found = states_.find(removed->id);
        if (found == states_.end()) return;
        const std::string key = found->second.key;
        states_.erase(found);
        ledger_.observe(key, state(key).value_or(SessionState::unknown()), t, *calendar_);
    } else {
        return;
    }
    if (ledger_ != before) {
        save();
        publish();
    }
}

std::optional<SessionState> TodayTracker::state(const std::string& key) const {
    std::optional<SessionState> first;
    bool working = false;
    for (const auto& [id, presence] : states_) {
        if (presence.key != key) continue;
        if (std::holds_alternative<SessionStateNeedsYou>(presence.state)) return presence.state;
        if (std::holds_alternative<SessionStateWorking>(presence.state)) working = true;
        if (!first) first = presence.state;
    }
    if (!first) return std::nullopt;
    if (working) return SessionState::working();
    return first;
}

std::string TodayTracker::remember(const SessionSummary& session) {
    const std::string base = PushReference::forSession(session.id);
    std::string key;
    if (auto conversation = conversationKey(session.agentSessionID))
        key = *conversation;
    else if (auto found = states_.find(session.id); found != states_.end())
        key = found->second.key;
    else
        key = base;
    if (key != base) ledger_.adopt(base, key);
    states_[session.id] = Presence{key, session.state};
    titles_[key] = WireLimits::truncate(text::collapsedWhiteSpace(session.title), titleCharacters);
    std::optional<std::string> repo;
    if (session.repoRoot)
        repo = lastComponent(*session.repoRoot);
    else if (session.cwd)
        repo = TodayArchive::repoName(*session.cwd);
    ledger_.label(key, session.agent, repo);
    return key;
}

void TodayTracker::requestRecord(const UUID& conversation) {
    if (!archive_ || pendingRecords_.contains(conversation)) return;
    if (pendingRecords_.size() >= maxPendingRecords) {
        ledger_.incompleteWork = true;
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    pendingRecords_[conversation] = cancelled;
    const double day = ledger_.dayStart;
    auto self = shared_from_this();
    auto archive = archive_;
    asio::co_spawn(
        strand_,
        [self, archive, cancelled, conversation, day]() -> asio::awaitable<void> {
            TodayArchive::Cancelled isCancelled = [cancelled] { return cancelled->load(); };
            auto reading = archive->read(conversation, day, isCancelled);
            auto backfill = co_await std::move(reading);
            if (!cancelled->load()) self->incorporate(backfill, day);
            if (auto found = self->pendingRecords_.find(conversation);
                found != self->pendingRecords_.end() && found->second == cancelled)
                self->pendingRecords_.erase(found);
        },
        asio::detached);
}

void TodayTracker::incorporate(const TodayArchive::Backfill& backfill, double day) {
    const TodayLedger before = ledger_;
    const double t = now_();
    ledger_.roll(t, *calendar_);
    if (backfill.incomplete && day == ledger_.dayStart) ledger_.incompleteWork = true;
    if (const auto& record = backfill.record) {
        ledger_.merge(record->intervals, record->key, t);
        const bool labelled = ledger_.labels && ledger_.labels->contains(record->key);
        if (!labelled && ledger_.isActive(record->key)) ledger_.label(record->key, record->agent, record->repo);
    }
    if (ledger_ != before) {
        save();
        publish();
    }
}

void TodayTracker::tickOnStrand() {
    const double before = ledger_.dayStart;
    ledger_.roll(now_(), *calendar_);
    const bool newDay = ledger_.dayStart != before;
    if (newDay) std::erase_if(titles_, [&](const auto& entry) { return !ledger_.isActive(entry.first); });
    if (newDay || !ledger_.workingSince.empty()) {
        save();
        publish();
    }
}

void TodayTracker::publish() {
    if (subscribers_.empty()) return;
    auto stats = ledger_.stats(now_(), titles_);
    for (auto& [id, stream] : subscribers_) stream->yield(stats);
}

void TodayTracker::save() {
    if (!file_) return;
    ledger_.savedAt = now_();
    auto bytes = WireCoding::wireEncoder().encode(ledger_);
    if (!bytes) return;
    // A failed save is retried by the next one; the ledger stays in memory.
    (void)SecureFile::write(*bytes, *file_);
}

}  // namespace nuvik::host
