#include "ProgramStatus/ProgramStatus.hpp"

#include <ctime>
#include <limits>

namespace nuvik::keeper::program_status {
namespace {

constexpr char ESC = 0x1B;
constexpr char BEL = 0x07;
constexpr char CAN = 0x18;
constexpr char SUB = 0x1A;
constexpr std::string_view capabilityAnswer =
    "\033]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth";

bool startsString(char c) { return c == 'P' || c == 'X' || c == '^' || c == '_'; }

}  // namespace

std::int64_t monotonicMs() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

ProgramStatus::ProgramStatus(Clock clock, ResumeSink resumeSink)
    : clock_(std::move(clock)), resumeSink_(std::move(resumeSink)) {}

bool ProgramStatus::afterEscape(char c) {
    if (startsString(c)) {
        phase_ = Phase::string;
    } else if (c == '[') {
        phase_ = Phase::control;
    } else if (c == ']') {
        phase_ = Phase::oscBody;
        oscLength_ = 0;
        oscOverflowed_ = false;
    } else {
        phase_ = Phase::ground;
        if (c == 'c') return fullReset();
    }
    return false;
}

ProgramStatus::Scan ProgramStatus::scan(std::string_view output) {
    Scan result;
    answer_.clear();
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        if (c == CAN || c == SUB) {
            phase_ = Phase::ground;
            continue;
        }
        bool answered = false;
        switch (phase_) {
            case Phase::ground:
                if (c == ESC) phase_ = Phase::escape;
                break;
            case Phase::escape:
                if (c != ESC) result.changed |= afterEscape(c);
                break;
            case Phase::oscBody:
                if (c == BEL) {
                    phase_ = Phase::ground;
                    answered = endOsc(true);
                } else if (c == ESC) {
                    phase_ = Phase::oscEscape;
                } else if (!oscOverflowed_ && oscLength_ < oscCapacity) {
                    osc_[oscLength_++] = c;
                } else {
                    oscOverflowed_ = true;
                }
                break;
            case Phase::oscEscape:
                if (c == '\\') {
                    phase_ = Phase::ground;
                    answered = endOsc(false);
                } else if (c == ESC) {
                    phase_ = Phase::escape;
                } else {
                    result.changed |= afterEscape(c);
                }
                break;
            case Phase::control:
                if (c == 'c') {
                    answer_ = deviceAttributes;
                    answered = true;
                    phase_ = Phase::ground;
                } else if (c == '0') {
                    phase_ = Phase::controlAfterZero;
                } else {
                    phase_ = c == ESC ? Phase::escape : Phase::ground;
                }
                break;
            case Phase::controlAfterZero:
                if (c == 'c') {
                    answer_ = deviceAttributes;
                    answered = true;
                    phase_ = Phase::ground;
                } else {
                    phase_ = c == ESC ? Phase::escape : Phase::ground;
                }
                break;
            case Phase::string:
                if (c == ESC) phase_ = Phase::stringEscape;
                break;
            case Phase::stringEscape:
                if (c == '\\') phase_ = Phase::ground;
                else if (c != ESC) phase_ = Phase::string;
                break;
        }
        result.changed |= changed_;
        changed_ = false;
        if (answered) {
            result.consumed = i + 1;
            result.answer = answer_;
            return result;
        }
    }
    result.consumed = output.size();
    return result;
}

bool ProgramStatus::endOsc(bool bellTerminated) {
    const std::size_t limit = bellTerminated ? oscCapacity : oscCapacity - 1;
    if (oscOverflowed_ || oscLength_ > limit) return false;
    const std::string_view body(osc_.data(), oscLength_);
    if (body == "7501;?") {
        answer_ = capabilityAnswer;
        answer_ += bellTerminated ? std::string_view("\a") : std::string_view("\033\\");
        return true;
    }
    if (body.starts_with("7501;")) {
        changed_ |= report(body.substr(5));
    } else if (body.starts_with("7577;")) {
        if (resumeSink_) resumeSink_(body.substr(5));
    } else if (body == "133;A" || body.starts_with("133;A;")) {
        changed_ |= promptMark();
    }
    return false;
}

bool ProgramStatus::report(std::string_view payload) {
    const ReportOutcome outcome = records_.apply(payload);
    if (!outcome.accepted) return false;
    agent_ = Agent::none;
    if (outcome.announcement) {
        agent_ = outcome.agent;
        if (announcementCount_ != std::numeric_limits<std::uint32_t>::max()) ++announcementCount_;
    }
    if (agent_ != Agent::none) {
        const std::int64_t now = clock_ ? clock_() : -1;
        announcementMs_ = now < 0 ? -announcementLifetimeMs : now;
    }
    return outcome.changed;
}

bool ProgramStatus::promptMark() {
    agent_ = Agent::none;
    return records_.removeTransient();
}

bool ProgramStatus::fullReset() {
    agent_ = Agent::none;
    return records_.removeAll();
}

bool ProgramStatus::endSession() { return promptMark(); }

ProgramStatus::Probe ProgramStatus::probe() const {
    const std::int64_t now = clock_ ? clock_() : -1;
    if (now < 0 || now - announcementMs_ >= announcementLifetimeMs) return {};
    return {agent_, announcementCount_};
}

}  // namespace nuvik::keeper::program_status
