#pragma once

#include "ProgramStatus/ProgramStatusRecords.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nuvik::keeper::program_status {

// Monotonic milliseconds, or -1 when the clock cannot be read.
std::int64_t monotonicMs();

// Reads the program's own output for in-band reports (OSC 7501 status and its
// capability query, OSC 7577 resume reports, OSC 133;A prompt marks), answers
// the two terminal queries it owns, and keeps the status records and the
// agent announcement. State persists across reads, so sequences may be split
// anywhere.
class ProgramStatus {
public:
    using Clock = std::function<std::int64_t()>;
    using ResumeSink = std::function<void(std::string_view payload)>;

    static constexpr std::size_t oscCapacity = 4093;
    static constexpr std::int64_t announcementLifetimeMs = 15000;
    static constexpr std::string_view deviceAttributes = "\033[?62;22c";

    explicit ProgramStatus(Clock clock = monotonicMs, ResumeSink resumeSink = {});

    struct Scan {
        std::size_t consumed = 0;   // bytes taken from the input
        bool changed = false;       // records changed: publish the status row
        std::string_view answer;    // bytes to write back to the program before scanning on
    };

    // Scans until the input is used up or a query was answered; in that case
    // `consumed` ends right after the query's last byte and `answer` stays
    // valid until the next call.
    Scan scan(std::string_view output);

    // Applies a status report payload (the text after "7501;").
    bool report(std::string_view payload);
    // OSC 133;A: working and blocked records are gone, the agent forgotten.
    bool promptMark();
    // ESC c: every record is gone, the agent forgotten.
    bool fullReset();
    // The program's output ended: like a prompt mark.
    bool endSession();

    struct Probe {
        Agent agent = Agent::none;
        std::uint32_t count = 0;
        bool operator==(const Probe&) const = default;
    };
    // The 'P' answer: the agent and count, both zero once the last
    // announcement naming an agent is 15 s old.
    Probe probe() const;

    Agent agent() const { return agent_; }
    std::uint32_t announcementCount() const { return announcementCount_; }

    const Records& records() const { return records_; }
    std::string statusRow() const { return records_.statusRow(); }
    std::string describe(std::size_t position) const { return records_.describe(position); }

private:
    enum class Phase : std::uint8_t { ground, escape, oscBody, oscEscape, control, controlAfterZero, string, stringEscape };

    bool afterEscape(char c);
    bool endOsc(bool bellTerminated);

    Clock clock_;
    ResumeSink resumeSink_;
    Records records_;
    Phase phase_ = Phase::ground;
    std::array<char, oscCapacity> osc_{};
    std::size_t oscLength_ = 0;
    bool oscOverflowed_ = false;
    std::string answer_;
    bool changed_ = false;
    Agent agent_ = Agent::none;
    std::uint32_t announcementCount_ = 0;
    std::int64_t announcementMs_ = -announcementLifetimeMs;
};

}  // namespace nuvik::keeper::program_status
