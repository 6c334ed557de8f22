#pragma once
// Shares transcript reads between the readers of one session: while a read
// of a session runs, every further reader waits for that read instead of
// starting its own. Results are not kept: the next reader after a finished
// read starts a new one.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "nuvik/coding/WireValues.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

class SessionRegistry;
class ConnectionTask;
class TaskEvent;

class TranscriptReads : public std::enable_shared_from_this<TranscriptReads> {
public:
    static constexpr int readLimit = 200;

    struct Entries {
        std::vector<TranscriptEntry> entries;  // texts cut to the wire's limit
        bool operator==(const Entries&) const = default;
    };
    // The read failed; the name of the failure's kind, never its message.
    struct Failed {
        std::string kind;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    struct NotSupported {
        bool operator==(const NotSupported&) const = default;
    };
    using Result = std::variant<Entries, Failed, Cancelled, Gone, NotSupported>;

    // One result per call. When the calling task is cancelled the call stops
    // waiting and gives Cancelled; the shared read is cancelled once no
    // reader waits for it any more.
    boost::asio::awaitable<Result> read(std::string sessionID, std::shared_ptr<SessionRegistry> registry);

    // Sessions whose read runs now; for tests.
    std::size_t pendingReads() const;
    // Readers waiting for the session's running read; for tests.
    std::size_t readers(const std::string& sessionID) const;

private:
    struct Observer;
    struct Pending {
        std::shared_ptr<ConnectionTask> worker;
        std::map<std::uint64_t, std::shared_ptr<Observer>> observers;
        std::uint64_t generation = 0;
        // Set once no reader waits: the read's result becomes Cancelled.
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    static boost::asio::awaitable<Result> perform(std::string sessionID, std::shared_ptr<SessionRegistry> registry);
    void finish(const std::string& sessionID, std::uint64_t generation, Result result);
    void remove(const std::string& sessionID, std::uint64_t observer);

    mutable std::mutex mutex_;
    // Guarded by mutex_, which is never held while anything is resumed.
    std::map<std::string, Pending> pending_;
    std::uint64_t nextID_ = 1;
};

}  // namespace nuvik::host
