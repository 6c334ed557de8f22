#pragma once
// Follows one session's transcript for one subscription: the newest entries
// as a replacement first, then once per interval nothing, the entries
// appended since, or a new replacement. Reads are shared with every other
// subscription of the session through the registry's coalescer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class SessionRegistry;
class Outbox;
class AttachmentService;

class TranscriptStream {
public:
    using Log = std::function<void(std::string_view line)>;

    static constexpr std::size_t replacementBytes = 1'048'576;
    static constexpr int reportedFailures = 3;

    struct Update {
        std::vector<TranscriptEntry> current;
        std::vector<TranscriptEntry> batch;
        bool replace = false;
    };
    struct Failed {
        std::string kind;
    };
    struct Unchanged {};
    struct Gone {};
    struct NotSupported {};
    using Read = std::variant<Update, Failed, Unchanged, Gone, NotSupported>;

    // `log` empty: standard error.
    TranscriptStream(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                     std::shared_ptr<Outbox> outbox, DurationClock::Duration interval,
                     std::shared_ptr<DurationClock> clock, Log log = {});

    // Returns when its task is cancelled or after the session is gone.
    boost::asio::awaitable<void> run();

    // Sizes and refusals of the files the entries name; none: entries go
    // out as read.
    void setAttachments(std::shared_ptr<const AttachmentService> attachments) { attachments_ = std::move(attachments); }

    // A read slower than this is reported while it goes on.
    void setDeadline(DurationClock::Duration deadline) { deadline_ = deadline; }

    // The 12 hexadecimal digits that name a session in diagnostics.
    static std::string hash(std::string_view sessionId);

    // The steps of run(), exposed for the stream's tests.
    boost::asio::awaitable<std::optional<Read>> nextRead();
    boost::asio::awaitable<Read> read();
    // One coalesced read compared with `previous`, what the client holds.
    static boost::asio::awaitable<Read> read(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                                             std::optional<std::vector<TranscriptEntry>> previous,
                                             std::shared_ptr<const AttachmentService> attachments = nullptr);
    boost::asio::awaitable<bool> handle(Read read);

private:
    void report(WireErrorCode code, std::string message, std::string_view kind);
    boost::asio::awaitable<void> notSupported();
    void log(const std::string& line) const;

    std::string sessionId_;
    std::shared_ptr<SessionRegistry> registry_;
    std::shared_ptr<Outbox> outbox_;
    std::shared_ptr<const AttachmentService> attachments_;
    DurationClock::Duration interval_;
    DurationClock::Duration deadline_ = std::chrono::seconds(20);
    std::shared_ptr<DurationClock> clock_;
    Log log_;
    std::optional<std::vector<TranscriptEntry>> sent_;
    std::optional<WireErrorCode> reported_;
    int failures_ = 0;
};

}  // namespace nuvik::host
