#pragma once
// The small streams a subscription runs beside its transcript stream: the
// terminal screen (followed live where the source pushes screens, polled
// otherwise) and the agent's streaming reply. Also the fitting of screen and
// transcript frames to the wire's frame limit and the append-or-replace rule
// of the transcript stream.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "KeepAwake/DurationClock.hpp"
#include "nuvik/frames/ServerFrame.hpp"
#include "nuvik/session/ScreenSnapshot.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

class SessionRegistry;
class Outbox;

struct SubscriptionStreams {
    // What makes two screens equal for the screen stream: not the capture time.
    struct ScreenKey {
        std::string vt;
        std::optional<std::int64_t> columns;
        std::optional<std::int64_t> rows;
        bool operator==(const ScreenKey&) const = default;
        static ScreenKey of(const ScreenSnapshot& snapshot);
    };

    struct TranscriptUpdate {
        std::vector<TranscriptEntry> entries;
        bool replace = false;
        bool operator==(const TranscriptUpdate&) const = default;
    };

    static constexpr std::size_t screenTextBytes = 196'608;
    static constexpr std::size_t screenFrameBytes = 262'144;
    static constexpr auto firstScreenDeadline = std::chrono::seconds(2);
    static constexpr auto nextScreenDeadline = std::chrono::seconds(5);

    // Both run until their task is cancelled or the session is gone; never fail.
    static boost::asio::awaitable<void> screen(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                                               std::shared_ptr<Outbox> outbox, DurationClock::Duration interval,
                                               DurationClock::Duration pace, std::shared_ptr<DurationClock> clock);
    static boost::asio::awaitable<void> streamingText(std::string sessionId,
                                                      std::shared_ptr<SessionRegistry> registry,
                                                      std::shared_ptr<Outbox> outbox,
                                                      DurationClock::Duration interval,
                                                      std::shared_ptr<DurationClock> clock);
    // Live following; true when the screen stream must end, false when the
    // caller should poll. `last` is shared with the polling loop.
    static boost::asio::awaitable<bool> follow(std::string sessionId, std::shared_ptr<SessionRegistry> registry,
                                               std::shared_ptr<Outbox> outbox, DurationClock::Duration pace,
                                               std::shared_ptr<DurationClock> clock, std::optional<ScreenKey>& last);

    // The snapshot with its oldest screen text cut until its frame fits.
    static ScreenSnapshot fitted(ScreenSnapshot snapshot);
    // The longest tail of whole characters within `maxBytes` of UTF-8.
    static std::string suffix(const std::string& text, std::size_t maxBytes);
    // None: nothing changed.
    static std::optional<TranscriptUpdate> transcriptUpdate(const std::optional<std::vector<TranscriptEntry>>& previous,
                                                            const std::vector<TranscriptEntry>& current);
    // Never empty: an empty list still gives one frame.
    static std::vector<ServerFrame> transcriptFrames(const std::string& sessionId,
                                                     const std::vector<TranscriptEntry>& entries, bool replace,
                                                     std::size_t limit);
    // The newest entries whose fitted forms fit `within` bytes, unfitted.
    static std::vector<TranscriptEntry> newest(const std::vector<TranscriptEntry>& entries, std::size_t within);
};

}  // namespace nuvik::host
