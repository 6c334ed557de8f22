#pragma once
// One connected viewer of the session socket.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace nuvik::keeper {

enum class ViewerState : std::uint8_t {
    idle = 0,
    historyHigh = 1,
    historyLow = 2,
    attached = 3,
    statusWatch = 4,
    sendingText = 5,
    rawInput = 6,
    displayText = 7,
    keyboardHolder = 8,
    sizeController = 9,
    gridFollower = 10,
    checkPending = 11,
};

struct Viewer {
    static constexpr std::size_t kBufferSize = 65536;
    static constexpr std::size_t kMaxPayload = 8192;

    int fd = -1;
    ViewerState state = ViewerState::idle;
    std::array<std::uint8_t, 4> header{};
    int headerRead = 0;
    std::size_t expected = 0;
    std::size_t payloadRead = 0;
    std::vector<char> payload = std::vector<char>(kMaxPayload);
    // Not cleared: only [start, end) is ever read, and untouched pages of
    // idle slots cost no memory.
    std::unique_ptr<char[]> out = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::size_t outStart = 0;
    std::size_t outEnd = 0;
    bool framed = false;       // progressive attach: output goes in 'O' frames
    bool historyDone = true;   // progressive transfer finished (or none)
    std::uint64_t historyCursor = 0;
    std::uint64_t historyTotal = 0;
    std::uint32_t pageSequence = 0;
    std::uint32_t cursorHigh = 0;
    bool notify = false;
    bool noticePending = false;
    // A pending peer check.
    std::int64_t checkDeadline = 0;
    int checkFd = -1;
    pid_t checkPid = 0;
    bool checkIsWatch = false;
    std::uint8_t watchA = 0;
    std::uint8_t watchLevel = 0;

    bool open() const { return fd >= 0; }
    bool hasPending() const { return outEnd > outStart; }
    std::size_t pendingBytes() const { return outEnd - outStart; }
    bool waitsForHistory() const { return state == ViewerState::attached && framed && !historyDone; }
};

}  // namespace nuvik::keeper
