#pragma once
// In-process session sources for registry tests: scripted discoveries that
// can be held at a gate, a change stream that keeps one pending signal, and
// a record of every call the registry makes.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Sources/SessionSource.hpp"
#include "support/AsyncTest.hpp"

namespace nuvik::host::testing {

// Coroutines wait until the test opens it; opening is final.
class AsyncGate {
public:
    void open() {
        std::vector<std::move_only_function<void()>> waiting;
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
            waiting.swap(waiters_);
        }
        for (auto& w : waiting) w();
    }
    // How many coroutines wait here now.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }
    boost::asio::awaitable<void> wait() {
        namespace asio = boost::asio;
        auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
            [this](auto handler) {
                auto work = asio::make_work_guard(asio::get_associated_executor(handler));
                std::move_only_function<void()> resume = [handler = std::move(handler),
                                                          work = std::move(work)]() mutable {
                    auto target = work.get_executor();
                    asio::post(target, std::move(handler));
                };
                std::unique_lock lock(mutex_);
                if (opened_) {
                    lock.unlock();
                    resume();
                    return;
                }
                waiters_.push_back(std::move(resume));
            },
            asio::use_awaitable);
        co_await std::move(op);
    }

private:
    mutable std::mutex mutex_;
    bool opened_ = false;
    std::vector<std::move_only_function<void()>> waiters_;
};

class TestSource : public SessionSource {
public:
    // One scripted discovery: rows, or a failure; optionally held at a gate.
    struct Answer {
        std::optional<std::vector<SessionSummary>> rows;
        std::shared_ptr<AsyncGate> gate;
    };

    explicit TestSource(std::string id, std::vector<SessionSummary> rows = {},
                        std::optional<std::string> refusal = std::nullopt)
        : id_(std::move(id)), rows_(std::move(rows)), refusal_(std::move(refusal)),
          changed_(std::make_shared<ChangeSignal>()) {}

    const std::string& id() const override { return id_; }

    // Later discoveries answer these in order, then the current rows.
    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(answer));
    }
    void setRows(std::vector<SessionSummary> rows) {
        std::lock_guard lock(mutex_);
        rows_ = std::move(rows);
    }
    // Later writes of text and keys fail with this (none: they succeed).
    void failWrites(std::optional<SourceFailure> failure) {
        std::lock_guard lock(mutex_);
        writeFailure_ = std::move(failure);
    }
    // What later subagent transcript reads answer.
    void answerSubagents(SourceResult<std::vector<TranscriptEntry>> answer) {
        std::lock_guard lock(mutex_);
        subagentAnswer_ = std::move(answer);
    }
    int discoveries() const { return discoveries_; }
    std::vector<std::string> calls() const { return calls_.events(); }
    // Tells the registry's follower, if one waits, that the rows changed.
    void signal() { changed_->signal(); }
    // How many followers wait on this source's changes now.
    std::size_t waitingFollowers() const { return changed_->waitingConsumers(); }

    boost::asio::awaitable<SourceResult<std::vector<SessionSummary>>> discover() override {
        ++discoveries_;
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            if (!script_.empty()) {
                answer = std::move(script_.front());
                script_.pop_front();
            } else {
                answer.rows = rows_;
            }
        }
        if (answer.gate) {
            auto waiting = answer.gate->wait();
            co_await std::move(waiting);
        }
        if (!answer.rows) co_return std::unexpected(SourceFailure(SourceError::commandFailed("scripted")));
        co_return *answer.rows;
    }
    std::optional<ChangeStream> changes() override { return changed_->stream(); }
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string, int) override {
        co_return std::vector<TranscriptEntry>{};
    }
    boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string) override {
        co_return std::optional<ScreenSnapshot>{};
    }
    boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID) override {
        calls_.add("text " + sessionID + " " + text);
        co_return writeOutcome();
    }
    boost::asio::awaitable<SourceResult<void>> send(TerminalKey, std::string sessionID) override {
        calls_.add("key " + sessionID);
        co_return writeOutcome();
    }
    boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> subagentTranscript(std::string sessionID,
                                                                                         std::string subagentID,
                                                                                         int limit) override {
        calls_.add("subagent " + sessionID + " " + subagentID + " " + std::to_string(limit));
        std::lock_guard lock(mutex_);
        co_return subagentAnswer_;
    }
    boost::asio::awaitable<SourceResult<void>> answer(std::string permissionID, PermissionDecision,
                                                      std::string sessionID) override {
        calls_.add("answer " + sessionID + " " + permissionID);
        co_return SourceResult<void>{};
    }
    std::optional<std::string> writeRefusal() const override { return refusal_; }

private:
    SourceResult<void> writeOutcome() {
        std::lock_guard lock(mutex_);
        if (writeFailure_) return std::unexpected(*writeFailure_);
        return {};
    }

    std::string id_;
    mutable std::mutex mutex_;
    std::vector<SessionSummary> rows_;
    std::deque<Answer> script_;
    std::optional<std::string> refusal_;
    std::shared_ptr<ChangeSignal> changed_;
    std::optional<SourceFailure> writeFailure_;
    SourceResult<std::vector<TranscriptEntry>> subagentAnswer_ =
        std::unexpected(SourceFailure(SourceError::notSupported()));
    std::atomic<int> discoveries_{0};
    EventLog calls_;
};

// A plain row as a source reports it.
inline SessionSummary sourceRow(std::string rawID, Date updatedAt = Date{},
                                SessionState state = SessionState::idle(),
                                SessionCapabilities capabilities = SessionCapabilities::sendText) {
    SessionSummary row;
    row.id = std::move(rawID);
    row.title = "Session " + row.id;
    row.agent = "claude";
    row.state = std::move(state);
    row.updatedAt = updatedAt;
    row.capabilities = capabilities;
    return row;
}

}  // namespace nuvik::host::testing
