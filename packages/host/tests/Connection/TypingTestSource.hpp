#pragma once
// A scriptable source that also types live drafts, delivers reviewed queues
// and takes broadcasts, recording every call the registry makes.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Drafts/LiveDraftInput.hpp"
#include "Registry/RegistryTestSources.hpp"
#include "Sources/BroadcastSource.hpp"
#include "Sources/LiveDraftSource.hpp"
#include "Sources/ReviewedQueueSource.hpp"

namespace nuvik::host::testing {

class TypingSource final : public TestSource, public LiveDraftSource, public ReviewedQueueSource, public BroadcastSource {
public:
    using TestSource::TestSource;
    using TestSource::send;

    // Later calls of each kind fail with this (none: they succeed).
    void failPastes(std::optional<SourceFailure> failure) { set(pasteFailure_, std::move(failure)); }
    void failDrafts(std::optional<SourceFailure> failure) { set(draftFailure_, std::move(failure)); }
    void failBroadcasts(std::optional<SourceFailure> failure) { set(broadcastFailure_, std::move(failure)); }
    void failDeliveries(std::optional<SourceFailure> failure) { set(deliveryFailure_, std::move(failure)); }
    // Runs on every key the source is sent, before it answers.
    void onKey(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onKey_ = std::move(hook);
    }
    // Broadcasts wait here when set.
    void holdBroadcasts(std::shared_ptr<AsyncGate> gate) {
        std::lock_guard lock(mutex_);
        broadcastGate_ = std::move(gate);
    }

    boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = onKey_;
        }
        auto sending = TestSource::send(key, sessionID);
        auto sent = co_await std::move(sending);
        if (sent && hook) hook();
        co_return sent;
    }
    boost::asio::awaitable<SourceResult<void>> paste(std::string text, std::string sessionID) override {
        record("paste " + sessionID + " " + text);
        co_return outcome(pasteFailure_);
    }
    boost::asio::awaitable<SourceResult<void>> typeLiveDraft(LiveDraftEdit edit, bool enter, std::string sessionID,
                                                             UUID instance) override {
        auto keys = LiveDraftInput::bytes(edit);
        if (!keys) co_return std::unexpected(SourceFailure(keys.error()));
        record("draft " + sessionID + " " + instance.uuidString() + " -" + std::to_string(edit.deleteCount) + " +" +
               edit.insert + (enter ? " enter" : ""));
        co_return outcome(draftFailure_);
    }
    boost::asio::awaitable<SourceResult<void>> deliver(QueueReview review, std::string sessionID,
                                                       std::optional<UUID> instance) override {
        record("deliver " + sessionID + " " + review.turn.uuidString() +
               (instance ? " " + instance->uuidString() : std::string()));
        co_return outcome(deliveryFailure_);
    }
    boost::asio::awaitable<SourceResult<void>> broadcast(std::string text, std::string sessionID,
                                                         UUID revision) override {
        std::shared_ptr<AsyncGate> gate;
        {
            std::lock_guard lock(mutex_);
            gate = broadcastGate_;
        }
        record("broadcast " + sessionID + " " + revision.uuidString() + " " + text);
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        co_return outcome(broadcastFailure_);
    }

    // The calls of this double only (the test source's text and key sends are in calls()).
    std::vector<std::string> typing() const { return typing_.events(); }

private:
    void set(std::optional<SourceFailure>& slot, std::optional<SourceFailure> failure) {
        std::lock_guard lock(mutex_);
        slot = std::move(failure);
    }
    SourceResult<void> outcome(const std::optional<SourceFailure>& slot) {
        std::lock_guard lock(mutex_);
        if (slot) return std::unexpected(*slot);
        return {};
    }
    void record(std::string line) { typing_.add(std::move(line)); }

    std::mutex mutex_;
    std::optional<SourceFailure> pasteFailure_, draftFailure_, broadcastFailure_, deliveryFailure_;
    std::function<void()> onKey_;
    std::shared_ptr<AsyncGate> broadcastGate_;
    EventLog typing_;
};

}  // namespace nuvik::host::testing
