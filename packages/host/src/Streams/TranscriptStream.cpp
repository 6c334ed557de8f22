#include "Streams/TranscriptStream.hpp"

#include <iostream>
#include <limits>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "Attachments/AttachmentService.hpp"
#include "Connection/ConnectionTask.hpp"
#include "Connection/Outbox.hpp"
#include "Registry/SessionRegistry.hpp"
#include "Streams/SubscriptionStreams.hpp"
#include "Streams/TranscriptReads.hpp"
#include "nuvik/approval/ApprovalEvidence.hpp"
#include "nuvik/transcript/TranscriptFrameBudget.hpp"
#include "nuvik/wire/WireLimits.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::string_view slowMessage = "Reading this conversation is taking too long. The host keeps trying.";
constexpr std::string_view failingMessage = "The host could not read this conversation. It keeps trying.";
constexpr std::string_view noTranscriptMessage = "This session has no transcript right now.";

std::string lowercased(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Bytes of the entries encoded as one JSON array.
std::int64_t arrayBytes(const std::vector<TranscriptEntry>& entries) {
    std::int64_t bytes = 2 + (entries.empty() ? 0 : static_cast<std::int64_t>(entries.size()) - 1);
    for (const auto& entry : entries) {
        const auto size = TranscriptFrameBudget::encodedSize(entry);
        if (size == std::numeric_limits<std::int64_t>::max()) return size;
        bytes += size;
    }
    return bytes;
}

}  // namespace

TranscriptStream::TranscriptStream(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                                   std::shared_ptr<Outbox> outbox, DurationClock::Duration interval,
                                   std::shared_ptr<DurationClock> clock, Log log)
    : sessionId_(std::move(sessionId)),
      registry_(std::move(registry)),
      outbox_(std::move(outbox)),
      interval_(interval),
      clock_(std::move(clock)),
      log_(std::move(log)) {}

std::string TranscriptStream::hash(std::string_view sessionId) {
    return ApprovalEvidence::hash(sessionId).substr(0, 12);
}

void TranscriptStream::log(const std::string& line) const {
    if (log_)
        log_(line);
    else
        std::cerr << line << '\n';
}

asio::awaitable<void> TranscriptStream::run() {
    try {
        for (;;) {
            auto checkingState = co_await asio::this_coro::cancellation_state;
            const bool stopped = checkingState.cancelled() != asio::cancellation_type::none;
            if (stopped) co_return;
            auto reading = nextRead();
            auto read = co_await std::move(reading);
            if (!read) co_return;
            auto handling = handle(std::move(*read));
            const bool keep = co_await std::move(handling);
            if (!keep) co_return;
            try {
                auto sleeping = clock_->sleepUntil(clock_->now() + interval_);
                co_await std::move(sleeping);
            } catch (const std::exception&) {
                // A cancelled sleep ends the stream at the next check.
            }
        }
    } catch (const std::exception&) {
        // Cancellation surfaces as an exception from the next await.
    }
}

asio::awaitable<std::optional<TranscriptStream::Read>> TranscriptStream::nextRead() {
    // The read and the slow-read deadline race; the deadline only reports,
    // the read goes on.
    struct Race {
        std::mutex mutex;
        std::optional<Read> read;
        bool slow = false;
    };
    auto race = std::make_shared<Race>();
    auto readDone = std::make_shared<TaskEvent>();
    auto slowOrDone = std::make_shared<TaskEvent>();
    auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);

    auto sessionId = sessionId_;
    auto registry = registry_;
    auto previous = sent_;
    auto reader = ConnectionTask::spawn(strand, [sessionId, registry, previous, race, readDone, slowOrDone]()
                                                    -> asio::awaitable<void> {
        auto reading = read(sessionId, registry, previous);
        auto result = co_await std::move(reading);
        {
            std::lock_guard lock(race->mutex);
            race->read = std::move(result);
        }
        readDone->complete();
        slowOrDone->complete();
    }, [readDone, slowOrDone] {
        // However the read ended, nobody waits for it in vain.
        readDone->complete();
        slowOrDone->complete();
    });
    auto clock = clock_;
    auto deadline = deadline_;
    auto timer = ConnectionTask::spawn(strand, [clock, deadline, race, slowOrDone]() -> asio::awaitable<void> {
        auto sleeping = clock->sleepUntil(clock->now() + deadline);
        co_await std::move(sleeping);
        {
            std::lock_guard lock(race->mutex);
            race->slow = true;
        }
        slowOrDone->complete();
    });
    auto stopBoth = [reader, timer, readDone, slowOrDone] {
        reader->cancel();
        timer->cancel();
        readDone->complete();
        slowOrDone->complete();
    };

    std::optional<Read> outcome;
    try {
        auto first = slowOrDone->wait(stopBoth);
        co_await std::move(first);
        bool slow = false;
        {
            std::lock_guard lock(race->mutex);
            slow = race->slow && !race->read;
        }
        auto checkingState = co_await asio::this_coro::cancellation_state;
        const bool stopped = checkingState.cancelled() != asio::cancellation_type::none;
        if (!stopped && slow) {
            report(WireErrorCode::adapterFailed, std::string(slowMessage), "slow");
            auto rest = readDone->wait(stopBoth);
            co_await std::move(rest);
        }
        auto checkingAgainState = co_await asio::this_coro::cancellation_state;
        const bool stoppedNow = checkingAgainState.cancelled() != asio::cancellation_type::none;
        if (!stoppedNow) {
            std::lock_guard lock(race->mutex);
            outcome = race->read;
        }
    } catch (const std::exception&) {
        outcome.reset();
    }
    reader->cancel();
    timer->cancel();
    // A read that ended without a value (its task was cut short) changes nothing.
    if (!outcome) {
        auto checkingState = co_await asio::this_coro::cancellation_state;
        const bool stopped = checkingState.cancelled() != asio::cancellation_type::none;
        if (!stopped) outcome = Unchanged{};
    }
    co_return outcome;
}

asio::awaitable<TranscriptStream::Read> TranscriptStream::read() {
    auto reading = read(sessionId_, registry_, sent_, attachments_);
    auto result = co_await std::move(reading);
    co_return result;
}

asio::awaitable<TranscriptStream::Read> TranscriptStream::read(std::string sessionId,
                                                               std::shared_ptr<SessionRegistry> registry,
                                                               std::optional<std::vector<TranscriptEntry>> previous,
                                                               std::shared_ptr<const AttachmentService> attachments) {
    auto reads = registry->transcriptReads();
    auto reading = reads->read(sessionId, registry);
    auto result = co_await std::move(reading);
    if (std::holds_alternative<TranscriptReads::Gone>(result)) co_return Gone{};
    if (std::holds_alternative<TranscriptReads::NotSupported>(result)) co_return NotSupported{};
    if (const auto* failed = std::get_if<TranscriptReads::Failed>(&result)) co_return Failed{failed->kind};
    const auto* entries = std::get_if<TranscriptReads::Entries>(&result);
    if (!entries) co_return Unchanged{};

    const auto& current = entries->entries;
    auto update = SubscriptionStreams::transcriptUpdate(previous, current);
    if (!update) co_return Unchanged{};
    if (update->replace || arrayBytes(update->entries) > static_cast<std::int64_t>(replacementBytes)) {
        update->entries = SubscriptionStreams::newest(current, replacementBytes);
        update->replace = true;
    }
    if (attachments) {
        auto finding = registry->session(sessionId);
        auto row = co_await std::move(finding);
        if (row) {
            auto sizing = attachments->addFileSizes(std::move(update->entries), *row, registry->transcriptImages());
            update->entries = co_await std::move(sizing);
        }
    }
    co_return Update{current, std::move(update->entries), update->replace};
}

asio::awaitable<bool> TranscriptStream::handle(Read read) {
    if (auto* update = std::get_if<Update>(&read)) {
        if (reported_ && !update->replace) co_return true;
        auto frames = SubscriptionStreams::transcriptFrames(sessionId_, update->batch, update->replace,
                                                            static_cast<std::size_t>(WireLimits::maxFrameBytes));
        std::int64_t bytes = 0;
        for (const auto& frame : frames) {
            if (auto text = Outbox::encode(frame)) bytes += static_cast<std::int64_t>(text->size());
            outbox_->yield(frame, true);
        }
        if (reported_ || update->replace)
            log(fmt::format("transcript {}: replace={} entries={} frames={} bytes={}{}", hash(sessionId_),
                            update->replace ? "true" : "false", update->batch.size(), frames.size(), bytes,
                            reported_ ? " (recovered)" : ""));
        sent_ = std::move(update->current);
        failures_ = 0;
        reported_.reset();
        co_return true;
    }
    if (std::holds_alternative<Unchanged>(read)) {
        failures_ = 0;
        if (reported_) sent_.reset();
        co_return true;
    }
    if (std::holds_alternative<NotSupported>(read)) {
        failures_ = 0;
        auto answering = notSupported();
        co_await std::move(answering);
        co_return true;
    }
    if (std::holds_alternative<Gone>(read)) {
        outbox_->yield(ServerFrame(serverframe::error{WireError(WireErrorCode::unknownSession, "The session is gone")}),
                       true);
        co_return false;
    }
    const auto& failed = std::get<Failed>(read);
    ++failures_;
    if (failures_ >= reportedFailures) report(WireErrorCode::adapterFailed, std::string(failingMessage), failed.kind);
    co_return true;
}

void TranscriptStream::report(WireErrorCode code, std::string message, std::string_view kind) {
    sent_.reset();
    if (reported_ == code) return;
    reported_ = code;
    outbox_->yield(ServerFrame(serverframe::transcriptUnavailable{
                       TranscriptUnavailable{sessionId_, WireError(code, std::move(message))}}),
                   true);
    log(fmt::format("transcript {}: unavailable kind={} failures={}", hash(sessionId_), kind, failures_));
}

asio::awaitable<void> TranscriptStream::notSupported() {
    auto finding = registry_->session(sessionId_);
    auto row = co_await std::move(finding);
    if (row) {
        const bool mayBeEmpty = (row->source == "zmx" && row->agent == "codex") || row->agent == "gemini" ||
                                lowercased(row->agent) == "pi";
        if (mayBeEmpty) {
            if (sent_ && sent_->empty()) co_return;
            outbox_->yield(ServerFrame(serverframe::transcript{sessionId_, {}, true}), true);
            sent_ = std::vector<TranscriptEntry>{};
            co_return;
        }
    }
    report(WireErrorCode::notSupported, std::string(noTranscriptMessage), "notSupported");
}

}  // namespace nuvik::host
