#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Keeper.hpp"

namespace nuvik::keeper {
namespace {

constexpr int kListenerIndex = 0;
constexpr int kMasterIndex = 1;
constexpr int kFirstViewerIndex = 2;
constexpr int kInboxIndex = 8;
constexpr int kTableSize = 9;
constexpr std::int64_t kCheckDeadlineMs = 1500;
constexpr std::int64_t kFinalDrainMs = 250;

}  // namespace

int Keeper::pollReady(std::array<int, 9>& fds, unsigned writeMask, int timeoutMs) {
    struct pollfd table[kTableSize];
    for (int i = 0; i < kTableSize; ++i) {
        table[i].fd = fds[static_cast<std::size_t>(i)];
        table[i].events = (writeMask & (1u << i)) ? POLLOUT : POLLIN;
        table[i].revents = 0;
    }
    int ready = ::poll(table, kTableSize, timeoutMs);
    if (ready == 0) return -2;
    if (ready < 0) return errno == EINTR ? -3 : -1;
    for (int step = 0; step < kTableSize; ++step) {
        int i = (pollFirst_ + step) % kTableSize;
        if (table[i].fd >= 0 && table[i].revents != 0) {
            pollFirst_ = (i + 1) % kTableSize;
            return i;
        }
    }
    return -2;
}

int Keeper::computeTimeout() {
    const std::int64_t now = monotonicMs();
    std::int64_t timeout = -1;
    auto take = [&](std::int64_t value) {
        if (value < 0) value = 0;
        if (timeout < 0 || value < timeout) timeout = value;
    };
    if (spillDelay_) take(*spillDelay_);
    if (services_.history->compressionInProgress()) take(0);
    else if (services_.history->compressionHasWork()) take(lastActivity_ + 20 - now);
    for (const auto& viewer : viewers_) {
        if (viewer.open() && viewer.state == ViewerState::checkPending) take(viewer.checkDeadline - now);
        if (viewer.open() && viewer.waitsForHistory() && !viewer.hasPending()) take(0);
    }
    if (admission_->watchReap() > 0) take(50);
    int capped = timeout < 0 || timeout > 1000 ? 1000 : static_cast<int>(timeout);
    capped = services_.resume->timeout(capped);
    if (capped < 0 || capped > 1000) capped = 1000;
    if (giveBackRunning_) capped = 0;
    return capped;
}

void Keeper::scanOutput() {
    while (!unscanned_.empty() && pendingAnswer_.empty()) {
        auto scan = services_.status->scan(unscanned_, monotonicMs());
        std::size_t consumed = scan.consumed > unscanned_.size() ? unscanned_.size() : scan.consumed;
        unscanned_.erase(0, consumed);
        for (const auto& report : scan.resumeReports) services_.resume->receive(report);
        if (!scan.answer.empty()) {
            pendingAnswer_ = std::move(scan.answer);
            answerOffset_ = 0;
        }
        if (scan.changed) publishStatus();
        if (consumed == 0 && scan.answer.empty()) break;  // a scanner that makes no progress
    }
}

void Keeper::publishStatus() {
    for (int slot = 0; slot < kViewers; ++slot) {
        if (viewers_[slot].open() && viewers_[slot].state == ViewerState::statusWatch && !sendStatus(slot))
            closeViewer(slot);
    }
}

int Keeper::runObserved() {
    int flags = ::fcntl(master_, F_GETFL);
    if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return 1;
    lastActivity_ = monotonicMs();
    for (;;) {
        const std::int64_t now = monotonicMs();
        if (activity_) {
            lastActivity_ = now;
            activity_ = false;
        }
        expireChecks(now);

        if (previousIdle_) {
            auto& history = *services_.history;
            if (history.compressionInProgress() || (history.compressionHasWork() && now - lastActivity_ >= 20))
                history.compressStep();
            if (!giveBackArmed_ && !giveBackDone_) {
                giveBackArmed_ = true;
                giveBackArmedAt_ = now;
            } else if (giveBackArmed_ && !giveBackRunning_ && !giveBackDone_ && now - giveBackArmedAt_ > 999) {
                giveBackRunning_ = services_.giveBack->step(true);
                giveBackDone_ = !giveBackRunning_;
            } else if (giveBackRunning_) {
                giveBackRunning_ = services_.giveBack->step(false);
                giveBackDone_ = !giveBackRunning_;
            }
        }

        spillDelay_ = services_.history->flushSpill();
        scanOutput();

        std::array<int, 9> fds;
        fds.fill(-1);
        unsigned writeMask = 0;
        const bool answerPending = !pendingAnswer_.empty();
        fds[kListenerIndex] = listener_;
        fds[kMasterIndex] = master_;
        if (answerPending) writeMask |= 1u << kMasterIndex;
        fds[kInboxIndex] = services_.resume->inbox();
        for (int slot = 0; slot < kViewers; ++slot) {
            const Viewer& viewer = viewers_[slot];
            const int index = kFirstViewerIndex + slot;
            if (!viewer.open()) continue;
            if (viewer.state == ViewerState::checkPending) {
                fds[index] = viewer.checkFd;
            } else if (viewer.hasPending()) {
                fds[index] = viewer.fd;
                writeMask |= 1u << index;
            } else if (answerPending && (viewer.state == ViewerState::attached || viewer.state == ViewerState::sendingText ||
                                         viewer.state == ViewerState::rawInput)) {
                // Their input must not overtake the answer to the program's query.
                fds[index] = -1;
            } else {
                fds[index] = viewer.fd;
            }
        }

        const int ready = pollReady(fds, writeMask, computeTimeout());
        if (ready == -2) {
            bool produced = false;
            for (int slot = 0; slot < kViewers; ++slot) {
                if (viewers_[slot].open() && viewers_[slot].waitsForHistory() && !viewers_[slot].hasPending()) {
                    progressivePage(slot);
                    produced = true;
                }
            }
            if (produced) {
                activity_ = true;
                previousIdle_ = false;
            } else {
                previousIdle_ = true;
            }
            continue;
        }
        previousIdle_ = false;
        activity_ = true;
        giveBackArmed_ = false;
        giveBackRunning_ = false;
        giveBackDone_ = false;
        if (ready == -3) continue;
        if (ready == -1) {
            for (int slot = 0; slot < kViewers; ++slot) closeViewer(slot);
            return 2;
        }
        if (ready == kListenerIndex) {
            onListener();
        } else if (ready == kMasterIndex) {
            if (answerPending) {
                ssize_t n;
                do {
                    n = ::write(master_, pendingAnswer_.data() + answerOffset_, pendingAnswer_.size() - answerOffset_);
                } while (n < 0 && errno == EINTR);
                if (n > 0) answerOffset_ += static_cast<std::size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || answerOffset_ >= pendingAnswer_.size()) {
                    pendingAnswer_.clear();
                    answerOffset_ = 0;
                }
            } else if (!readOutput()) {
                endOfSession();
                return 0;
            }
        } else if (ready == kInboxIndex) {
            char datagram[4097];
            ssize_t n;
            do {
                n = ::recv(fds[kInboxIndex], datagram, sizeof datagram, MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n >= 1 && n <= 4096) services_.resume->receive(std::string_view(datagram, static_cast<std::size_t>(n)));
        } else {
            onViewer(ready - kFirstViewerIndex);
        }
    }
}

bool Keeper::readOutput() {
    char buffer[4096];
    ssize_t n;
    do {
        n = ::read(master_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;  // end of file, or EIO once every holder of the terminal is gone
    std::string_view bytes(buffer, static_cast<std::size_t>(n));
    terminal_->feed(bytes);
    fanOut(bytes, -1);
    sendNotices();
    unscanned_.append(bytes);
    return true;
}

void Keeper::endOfSession() {
    if (services_.status->endSession()) publishStatus();
    const std::int64_t deadline = monotonicMs() + kFinalDrainMs;
    for (;;) {
        struct pollfd table[kViewers];
        int count = 0;
        int slots[kViewers];
        for (int slot = 0; slot < kViewers; ++slot) {
            if (viewers_[slot].open() && viewers_[slot].state != ViewerState::checkPending && viewers_[slot].hasPending()) {
                table[count] = {viewers_[slot].fd, POLLOUT, 0};
                slots[count++] = slot;
            }
        }
        const std::int64_t left = deadline - monotonicMs();
        if (count == 0 || left <= 0) break;
        int ready = ::poll(table, static_cast<nfds_t>(count), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < count && ready > 0; ++i) {
            if (table[i].revents != 0) writeViewer(slots[i]);
        }
    }
    for (int slot = 0; slot < kViewers; ++slot) closeViewer(slot);
}

void Keeper::onListener() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    struct ucred cred {};
    socklen_t length = sizeof cred;
    int sendBuffer = 16384;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred ||
        cred.uid != ::getuid() || ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) != 0) {
        ::close(fd);
        return;
    }
    int slot = -1;
    for (int i = 0; i < kViewers; ++i) {
        if (!viewers_[i].open()) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        ::close(fd);
        return;
    }
    Viewer& viewer = viewers_[slot];
    viewer.fd = fd;
    viewer.state = ViewerState::idle;
    if (inv_.mode == ViewerMode::sizeControlled) {
        viewer.checkFd = admission_->admissionStart(fd);
        if (viewer.checkFd < 0) {
            closeViewer(slot);
            return;
        }
        viewer.state = ViewerState::checkPending;
        viewer.checkIsWatch = false;
        viewer.checkDeadline = monotonicMs() + kCheckDeadlineMs;
    }
}

void Keeper::expireChecks(std::int64_t now) {
    for (int slot = 0; slot < kViewers; ++slot) {
        const Viewer& viewer = viewers_[slot];
        if (viewer.open() && viewer.state == ViewerState::checkPending && now > viewer.checkDeadline)
            finishCheck(slot, 0);
    }
}

void Keeper::finishCheck(int slot, int answer) {
    Viewer& viewer = viewers_[slot];
    const bool watch = viewer.checkIsWatch;
    if (watch) admission_->watchEnd(viewer.checkFd, viewer.checkPid);
    else if (viewer.checkFd >= 0) ::close(viewer.checkFd);
    viewer.checkFd = -1;
    viewer.checkPid = 0;
    viewer.checkIsWatch = false;
    viewer.state = ViewerState::idle;
    if (watch) {
        answerWatch(slot, answer == 1);
    } else if (answer != 1 || monotonicMs() > viewer.checkDeadline) {
        closeViewer(slot);
    }
}

void Keeper::fanOut(std::string_view bytes, int except) {
    for (int slot = 0; slot < kViewers; ++slot) {
        Viewer& viewer = viewers_[slot];
        if (slot == except || !viewer.open() || viewer.state != ViewerState::attached) continue;
        bool ok;
        if (viewer.framed) {
            std::string frame = {'\x01', 'O', '\0', '\0'};
            const auto length = static_cast<std::uint32_t>(bytes.size());
            for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
            frame.append(bytes);
            ok = queueOutput(slot, frame);
        } else {
            ok = queueOutput(slot, bytes);
        }
        if (!ok) closeViewer(slot);
    }
}

void Keeper::sendNotices() {
    static constexpr char notice[4] = {'\x01', 'U', '\0', '\0'};
    for (int slot = 0; slot < kViewers; ++slot) {
        Viewer& viewer = viewers_[slot];
        if (!viewer.open() || !viewer.notify || viewer.noticePending) continue;
        if (viewer.state != ViewerState::keyboardHolder && viewer.state != ViewerState::gridFollower) continue;
        if (!sendBytes(slot, std::string_view(notice, 4))) closeViewer(slot);
        else viewer.noticePending = true;
    }
}

}  // namespace nuvik::keeper
