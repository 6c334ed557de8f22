#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Keeper.hpp"

namespace nuvik::keeper {
namespace {

constexpr std::uint8_t kMagic = 0x01;
constexpr std::size_t kMaxManagedText = 1023;
constexpr std::size_t kMaxScreenSnapshot = 65536;
constexpr std::size_t kMaxProgressiveScreen = 65496;
constexpr std::size_t kMaxSizedAttachScreen = 65532;
constexpr std::size_t kHistoryReplyRoom = 65520;
constexpr std::size_t kHistoryReplyRows = 256;
constexpr std::size_t kProgressivePageBytes = 16384;
constexpr std::size_t kProgressivePageRows = 128;
constexpr std::int64_t kCheckDeadlineMs = 1500;
constexpr std::string_view kFixtureKeys = "FDabQTS";

void putU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void putU64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string frameHeader(char letter, std::uint8_t a, std::uint8_t b) {
    return std::string{static_cast<char>(kMagic), letter, static_cast<char>(a), static_cast<char>(b)};
}

// One write to the program; the bytes written, 0 when it would block, -1 on error.
ssize_t writePty(int master, const char* bytes, std::size_t length) {
    ssize_t n;
    do {
        n = ::write(master, bytes, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
}

std::string_view capabilityLine(ViewerMode mode, std::uint8_t level, bool verified) {
    const int m = static_cast<int>(mode);
    switch (level) {
        case 0:
            return "screen-v1\n";
        case 1:
            if (m == 3) return "managed-send-v1\n";
            return m == 2 && verified ? "managed-send-v1\n" : "screen-v1\n";
        case 2:
            return m == 3 ? "managed-size-v1\n" : "";
        case 3:
            if (m == 3) return "managed-keys-size-v1\n";
            return m == 2 && verified ? "managed-keys-v1\n" : "screen-v1\n";
        case 4:
            if (m == 3) return "managed-keys-size-notify-v1\n";
            if (m == 2) return verified ? "managed-keys-notify-v1\n" : "screen-notify-v1\n";
            return m == 1 ? "screen-notify-v1\n" : "screen-v1\n";
        default:
            return "";
    }
}

// Decodes one UTF-8 sequence; the code point, or -1 when malformed.
long decodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return text[i++];
    int extra;
    long cp;
    if (lead >= 0xC2 && lead <= 0xDF) extra = 1, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, cp = lead & 0x07;
    else return -1;
    if (i + static_cast<std::size_t>(extra) >= text.size()) return -1;
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = byte(i + static_cast<std::size_t>(k));
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

}  // namespace

// ---- Output to viewers ----

bool Keeper::queueOutput(int slot, std::string_view bytes) {
    Viewer& viewer = viewers_[slot];
    if (bytes.empty()) return true;
    if (!viewer.hasPending()) {
        viewer.outStart = viewer.outEnd = 0;
        ssize_t n = ::send(viewer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            n = 0;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (bytes.empty()) return true;
    }
    if (viewer.pendingBytes() + bytes.size() > Viewer::kBufferSize) return false;
    if (Viewer::kBufferSize - viewer.outEnd < bytes.size()) {
        std::memmove(viewer.out.get(), viewer.out.get() + viewer.outStart, viewer.pendingBytes());
        viewer.outEnd -= viewer.outStart;
        viewer.outStart = 0;
    }
    std::memcpy(viewer.out.get() + viewer.outEnd, bytes.data(), bytes.size());
    viewer.outEnd += bytes.size();
    return true;
}

void Keeper::writeViewer(int slot) {
    Viewer& viewer = viewers_[slot];
    ssize_t n = ::send(viewer.fd, viewer.out.get() + viewer.outStart, viewer.pendingBytes(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeViewer(slot);
        return;
    }
    viewer.outStart += static_cast<std::size_t>(n);
    if (viewer.outStart >= viewer.outEnd) viewer.outStart = viewer.outEnd = 0;
}

bool Keeper::sendBytes(int slot, std::string_view bytes) {
    if (bytes.empty()) return true;
    ssize_t n;
    do {
        n = ::send(viewers_[slot].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

bool Keeper::sendReply(int slot, char letter) { return sendBytes(slot, frameHeader(letter, 0, 0)); }

bool Keeper::sendGrid(int slot) {
    Viewer& viewer = viewers_[slot];
    const int columns = terminal_->columns(), rows = terminal_->rows();
    if (columns > 160 || rows > 64) return false;
    auto text = terminal_->formatScreen(kMaxScreenSnapshot);
    if (!text) return false;
    std::string frame = frameHeader('S', static_cast<std::uint8_t>(columns), static_cast<std::uint8_t>(rows));
    putU32(frame, static_cast<std::uint32_t>(text->size()));
    frame += *text;
    int size = static_cast<int>(frame.size() + (viewer.notify ? 1024 : 0));
    ::setsockopt(viewer.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (!sendBytes(slot, frame)) return false;
    viewer.noticePending = false;
    return true;
}

bool Keeper::sendStatus(int slot) { return sendBytes(slot, services_.status->statusRow()); }

void Keeper::closeViewer(int slot) {
    Viewer& viewer = viewers_[slot];
    if (viewer.checkFd >= 0) {
        if (viewer.checkIsWatch) admission_->watchEnd(viewer.checkFd, viewer.checkPid);
        else ::close(viewer.checkFd);
    }
    if (viewer.fd >= 0) ::close(viewer.fd);
    if (grantHeld_ && grantSlot_ == slot) {
        grantHeld_ = false;
        grantSlot_ = -1;
    }
    auto out = std::move(viewer.out);
    auto payload = std::move(viewer.payload);
    viewer = Viewer{};
    viewer.out = std::move(out);
    viewer.payload = std::move(payload);
}

// ---- Grant, busy, checks ----

bool Keeper::busy() const {
    for (const auto& viewer : viewers_) {
        if (viewer.open() && viewer.state == ViewerState::sizeController) return true;
    }
    return grantHeld_ && viewers_[grantSlot_].open() && viewers_[grantSlot_].state == ViewerState::attached;
}

void Keeper::takeGrant(int slot) {
    grantHeld_ = true;
    grantSlot_ = slot;
}

bool Keeper::privileged(int slot) {
    switch (inv_.mode) {
        case ViewerMode::shell: return true;
        case ViewerMode::managed:
        case ViewerMode::sizeControlled: return admission_->verifiedHost(viewers_[slot].fd);
        default: return false;
    }
}

bool Keeper::resizeSession(int columns, int rows) {
    if (columns < 1 || columns > 160 || rows < 1 || rows > 64) return false;
    struct winsize old {};
    if (::ioctl(master_, TIOCGWINSZ, &old) != 0) return false;
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return false;
    if (!terminal_->resize(columns, rows)) {
        ::ioctl(master_, TIOCSWINSZ, &old);
        return false;
    }
    return true;
}

std::uint8_t Keeper::receipt(std::size_t written, std::size_t length, bool failed) const {
    if (failed || written == 0) return 'F';
    return written == length ? 'T' : 'U';
}

// Managed text is typed as a paste. It may hold tabs and line breaks but
// nothing that could end a bracketed paste early or act as a key: ESC, other
// C0 and C1 controls, DEL or malformed UTF-8 refuse the whole text.
std::string Keeper::encodePaste(std::string_view text, bool& ok) {
    std::string body;
    ok = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        long cp = decodeUtf8(text, i);
        if (cp < 0) return {};
        if (cp == '\r') {
            if (i < text.size() && text[i] == '\n') continue;
            cp = '\n';
        }
        if ((cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) return {};
        if (cp == '\n') body += '\n';
        else body.append(text.substr(start, i - start));
    }
    std::string encoded;
    if (terminal_->bracketedPaste()) {
        encoded = "\x1b[200~" + body + "\x1b[201~";
    } else {
        for (char c : body) encoded += c == '\n' ? '\r' : c;
    }
    encoded += '\r';
    ok = true;
    return encoded;
}

// ---- Requests ----

void Keeper::onViewer(int slot) {
    Viewer& viewer = viewers_[slot];
    if (viewer.state == ViewerState::checkPending) {
        int answer = HostAdmission::checkAnswer(viewer.checkFd);
        if (answer == -2) return;
        finishCheck(slot, answer == 1 ? 1 : 0);
        return;
    }
    if (viewer.hasPending()) {
        writeViewer(slot);
        return;
    }
    readRequest(slot);
}

void Keeper::readRequest(int slot) {
    Viewer& viewer = viewers_[slot];
    const bool payloadState = viewer.state == ViewerState::sendingText || viewer.state == ViewerState::rawInput ||
                              viewer.state == ViewerState::displayText ||
                              (viewer.state == ViewerState::keyboardHolder && viewer.expected > 0);
    if (payloadState) {
        ssize_t n = ::recv(viewer.fd, viewer.payload.data() + viewer.payloadRead, viewer.expected - viewer.payloadRead, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            closeViewer(slot);
            return;
        }
        viewer.payloadRead += static_cast<std::size_t>(n);
        if (viewer.payloadRead == viewer.expected) onPayload(slot);
        return;
    }
    ssize_t n = ::recv(viewer.fd, viewer.header.data() + viewer.headerRead,
                       static_cast<std::size_t>(4 - viewer.headerRead), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        closeViewer(slot);
        return;
    }
    viewer.headerRead += static_cast<int>(n);
    if (viewer.headerRead < 4) return;
    viewer.headerRead = 0;
    if (viewer.state == ViewerState::historyHigh || viewer.state == ViewerState::historyLow) {
        const std::uint32_t word = (std::uint32_t{viewer.header[0]} << 24) | (std::uint32_t{viewer.header[1]} << 16) |
                                   (std::uint32_t{viewer.header[2]} << 8) | viewer.header[3];
        if (viewer.state == ViewerState::historyHigh) {
            viewer.cursorHigh = word;
            viewer.state = ViewerState::historyLow;
        } else {
            onHistoryCursor(slot, (std::uint64_t{viewer.cursorHigh} << 32) | word);
        }
        return;
    }
    if (viewer.header[0] != kMagic) {
        closeViewer(slot);
        return;
    }
    onHeader(slot);
}

void Keeper::onHeader(int slot) {
    Viewer& viewer = viewers_[slot];
    const std::uint8_t letter = viewer.header[1], a = viewer.header[2], b = viewer.header[3];
    switch (viewer.state) {
        case ViewerState::idle:
            onIdleRequest(slot, letter, a, b);
            return;
        case ViewerState::attached:
            onAttachedRequest(slot, letter, a, b);
            return;
        case ViewerState::keyboardHolder:
            if (letter == 'I') {
                const std::size_t length = std::size_t{a} * 256 + b;
                if (length < 1 || length > Viewer::kMaxPayload) return closeViewer(slot);
                viewer.expected = length;
                viewer.payloadRead = 0;
                return;
            }
            if (letter == 'S' && a == 0 && b == 0) {
                if (!sendGrid(slot)) closeViewer(slot);
                return;
            }
            return closeViewer(slot);
        case ViewerState::sizeController:
            if (letter != 'R') return closeViewer(slot);
            if (!sendReply(slot, resizeSession(a, b) ? 'T' : 'F')) return closeViewer(slot);
            sendNotices();
            return;
        case ViewerState::gridFollower:
            if (letter == 'S' && a == 0 && b == 0 && sendGrid(slot)) return;
            return closeViewer(slot);
        default:
            // The status watch acts on no request.
            return closeViewer(slot);
    }
}

void Keeper::onIdleRequest(int slot, std::uint8_t letter, std::uint8_t a, std::uint8_t b) {
    Viewer& viewer = viewers_[slot];
    const ViewerMode mode = inv_.mode;
    const bool fixture = mode == ViewerMode::fixture;
    const bool managed = mode == ViewerMode::managed || mode == ViewerMode::sizeControlled;
    const std::size_t length = std::size_t{a} * 256 + b;
    switch (letter) {
        case 'A': {
            if (mode == ViewerMode::sizeControlled) return closeViewer(slot);
            auto snapshot = terminal_->formatScreen(kMaxScreenSnapshot);
            if (!snapshot) return closeViewer(slot);
            viewer.state = ViewerState::attached;
            if (!queueOutput(slot, *snapshot)) return closeViewer(slot);
            return;
        }
        case 'C': {
            if (!managed || length < 1 || length > kMaxManagedText) return closeViewer(slot);
            if (grantHeld_) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            takeGrant(slot);
            if (!sendReply(slot, 'G')) return closeViewer(slot);
            viewer.state = ViewerState::sendingText;
            viewer.expected = length;
            viewer.payloadRead = 0;
            return;
        }
        case 'D': {
            if (b != 0) return closeViewer(slot);
            sendBytes(slot, services_.status->describeRow(a));
            return closeViewer(slot);
        }
        case 'F': {
            if (fixture) return closeViewer(slot);
            const bool sized = a != 0 || b != 0;
            if (!sized) {
                if (mode == ViewerMode::sizeControlled) return closeViewer(slot);
                return startProgressive(slot, false);
            }
            if (a == 0 || b == 0) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            if (grantHeld_ || busy()) {
                sendReply(slot, 'B');
                return closeViewer(slot);
            }
            if (!resizeSession(a, b)) return closeViewer(slot);
            takeGrant(slot);
            startProgressive(slot, true);
            if (viewers_[slot].open()) sendNotices();
            return;
        }
        case 'H': {
            if (a != 0 || b != 0) return closeViewer(slot);
            viewer.state = ViewerState::historyHigh;
            return;
        }
        case 'J': {
            if (!managed || a != 0 || b > 1) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            if (grantHeld_) {
                sendReply(slot, 'B');
                return closeViewer(slot);
            }
            takeGrant(slot);
            viewer.state = ViewerState::keyboardHolder;
            viewer.notify = b == 1;
            viewer.expected = 0;
            if (!sendReply(slot, 'G')) return closeViewer(slot);
            return;
        }
        case 'L': {
            if (fixture) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            if (grantHeld_ || busy()) {
                sendReply(slot, 'B');
                return closeViewer(slot);
            }
            if (!resizeSession(a, b)) return closeViewer(slot);
            auto screen = terminal_->formatScreen(kMaxSizedAttachScreen);
            if (!screen) return closeViewer(slot);
            takeGrant(slot);
            viewer.state = ViewerState::attached;
            if (!queueOutput(slot, frameHeader('G', 0, 0) + *screen)) return closeViewer(slot);
            sendNotices();
            return;
        }
        case 'M': {
            if (fixture || length < 1 || length > Viewer::kMaxPayload) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            viewer.state = ViewerState::displayText;
            viewer.expected = length;
            viewer.payloadRead = 0;
            return;
        }
        case 'P': {
            if (a != 0 || b != 0) return closeViewer(slot);
            auto announcement = services_.status->probe(monotonicMs());
            std::string reply = frameHeader('P', announcement.agent, 0);
            putU32(reply, announcement.count);
            sendBytes(slot, reply);
            return closeViewer(slot);
        }
        case 'R': {
            if (fixture || length < 1 || length > Viewer::kMaxPayload) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            viewer.state = ViewerState::rawInput;
            viewer.expected = length;
            viewer.payloadRead = 0;
            return;
        }
        case 'S': {
            if (a != 0 || b > 1) return closeViewer(slot);
            if (b == 0) {
                sendGrid(slot);
                return closeViewer(slot);
            }
            viewer.state = ViewerState::gridFollower;
            viewer.notify = true;
            if (!sendGrid(slot)) closeViewer(slot);
            return;
        }
        case 'W': {
            viewer.watchA = a;
            viewer.watchLevel = b;
            if (mode == ViewerMode::managed && a == 1 && (b == 1 || b == 3 || b == 4)) {
                pid_t pid = 0;
                int fd = admission_->watchStart(viewer.fd, pid);
                if (fd < 0) return answerWatch(slot, false);
                viewer.checkFd = fd;
                viewer.checkPid = pid;
                viewer.checkIsWatch = true;
                viewer.checkDeadline = monotonicMs() + kCheckDeadlineMs;
                viewer.state = ViewerState::checkPending;
                return;
            }
            return answerWatch(slot, false);
        }
        case 'X': {
            if (fixture || a != 0 || b != 0) return closeViewer(slot);
            if (!privileged(slot)) return closeViewer(slot);
            for (int other = 0; other < kViewers; ++other) {
                if (other == slot || !viewers_[other].open()) continue;
                if (holdsGrant(other) || viewers_[other].state == ViewerState::sizeController) closeViewer(other);
            }
            grantHeld_ = false;
            grantSlot_ = -1;
            sendReply(slot, 'T');
            return closeViewer(slot);
        }
        case 'Z': {
            if (mode != ViewerMode::sizeControlled || a != 0 || b != 0) return closeViewer(slot);
            if (busy()) {
                sendReply(slot, 'B');
                return closeViewer(slot);
            }
            viewer.state = ViewerState::sizeController;
            if (!sendReply(slot, 'G')) closeViewer(slot);
            return;
        }
        default:
            return closeViewer(slot);
    }
}

void Keeper::answerWatch(int slot, bool verified) {
    Viewer& viewer = viewers_[slot];
    std::string_view line = viewer.watchA == 1 ? capabilityLine(inv_.mode, viewer.watchLevel, verified) : "";
    if (!line.empty() && !sendBytes(slot, line)) return closeViewer(slot);
    viewer.state = ViewerState::statusWatch;
    if (!sendStatus(slot)) closeViewer(slot);
}

void Keeper::onAttachedRequest(int slot, std::uint8_t letter, std::uint8_t a, std::uint8_t b) {
    const ViewerMode mode = inv_.mode;
    switch (letter) {
        case 'K':
            if (mode != ViewerMode::fixture) return closeViewer(slot);
            if (a != 0 && kFixtureKeys.find(static_cast<char>(a)) != std::string_view::npos) {
                const char key = static_cast<char>(a);
                writePty(master_, &key, 1);
            }
            break;
        case 'R':
            if (!holdsGrant(slot)) return closeViewer(slot);
            resizeSession(a, b);
            break;
        case 'G':
            if (mode == ViewerMode::fixture) {
                if (!grantHeld_) takeGrant(slot);
            } else if (holdsGrant(slot)) {
                // Already held.
            } else if (grantHeld_) {
                return closeViewer(slot);
            } else {
                if (mode == ViewerMode::managed && !privileged(slot)) return closeViewer(slot);
                takeGrant(slot);
            }
            break;
        case 'I': {
            if (mode == ViewerMode::fixture || b != 0 || !holdsGrant(slot)) return closeViewer(slot);
            const char byte = static_cast<char>(a);
            if (writePty(master_, &byte, 1) != 1) return closeViewer(slot);
            break;
        }
        default:
            return closeViewer(slot);
    }
    sendNotices();
}

void Keeper::onPayload(int slot) {
    Viewer& viewer = viewers_[slot];
    std::string_view payload(viewer.payload.data(), viewer.expected);
    switch (viewer.state) {
        case ViewerState::sendingText: {
            bool ok = false;
            std::string encoded = encodePaste(payload, ok);
            ssize_t written = ok ? writePty(master_, encoded.data(), encoded.size()) : -1;
            sendReply(slot, static_cast<char>(receipt(written > 0 ? static_cast<std::size_t>(written) : 0, encoded.size(),
                                                       !ok || written < 0)));
            return closeViewer(slot);
        }
        case ViewerState::rawInput: {
            ssize_t written = writePty(master_, payload.data(), payload.size());
            sendReply(slot, static_cast<char>(receipt(written > 0 ? static_cast<std::size_t>(written) : 0, payload.size(),
                                                       written < 0)));
            return closeViewer(slot);
        }
        case ViewerState::displayText: {
            terminal_->feed(payload);
            fanOut(payload, slot);
            sendNotices();
            sendReply(slot, 'T');
            return closeViewer(slot);
        }
        case ViewerState::keyboardHolder: {
            ssize_t written = writePty(master_, payload.data(), payload.size());
            viewer.expected = 0;
            viewer.payloadRead = 0;
            if (written != static_cast<ssize_t>(payload.size())) closeViewer(slot);
            return;
        }
        default:
            return closeViewer(slot);
    }
}

void Keeper::onHistoryCursor(int slot, std::uint64_t cursor) {
    auto& history = *services_.history;
    std::string screen;
    bool withScreen = false;
    if (cursor == 0) {
        if (terminal_->altScreen() || history.kept() == 0) {
            std::string reply = frameHeader('H', terminal_->altScreen() ? 0 : static_cast<std::uint8_t>(terminal_->columns()), 0);
            putU64(reply, 0);
            putU32(reply, 0);
            sendBytes(slot, reply);
            return closeViewer(slot);
        }
        screen = terminal_->plainScreen();
        withScreen = true;
        cursor = history.end();
    }
    const std::size_t room = screen.size() < kHistoryReplyRoom ? kHistoryReplyRoom - screen.size() : 0;
    auto page = history.page(cursor, room, kHistoryReplyRows);
    if (!page.valid) return closeViewer(slot);
    std::string reply = frameHeader('H', withScreen ? static_cast<std::uint8_t>(terminal_->columns()) : 0, 0);
    putU64(reply, page.next);
    putU32(reply, static_cast<std::uint32_t>(page.bytes.size() + screen.size()));
    reply += page.bytes;
    reply += screen;
    int size = static_cast<int>(reply.size());
    ::setsockopt(viewers_[slot].fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sendBytes(slot, reply);
    closeViewer(slot);
}

void Keeper::startProgressive(int slot, bool sized) {
    Viewer& viewer = viewers_[slot];
    viewer.state = ViewerState::attached;
    viewer.framed = true;
    auto screen = terminal_->formatScreen(kMaxProgressiveScreen);
    if (!screen) return closeViewer(slot);
    std::string frames = frameHeader('V', static_cast<std::uint8_t>(terminal_->columns()),
                                     static_cast<std::uint8_t>(terminal_->rows()));
    putU32(frames, static_cast<std::uint32_t>(screen->size()));
    frames += *screen;
    const std::uint64_t end = services_.history->end();
    const std::uint64_t kept = services_.history->kept();
    frames += frameHeader('Y', sized ? 1 : 0, 0);
    putU64(frames, end);
    putU64(frames, kept);
    if (!queueOutput(slot, frames)) return closeViewer(slot);
    viewer.historyTotal = 0;
    viewer.pageSequence = 0;
    viewer.historyCursor = end;
    viewer.historyDone = false;
    if (kept == 0) appendEnd(slot, false);
}

void Keeper::appendEnd(int slot, bool changed) {
    Viewer& viewer = viewers_[slot];
    viewer.historyDone = true;
    std::string frame = frameHeader('E', changed ? 1 : 0, 0);
    putU64(frame, viewer.historyTotal);
    if (!queueOutput(slot, frame)) closeViewer(slot);
}

void Keeper::progressivePage(int slot) {
    Viewer& viewer = viewers_[slot];
    auto page = services_.history->page(viewer.historyCursor, kProgressivePageBytes, kProgressivePageRows);
    if (!page.valid) return appendEnd(slot, true);
    if (page.bytes.empty()) return appendEnd(slot, false);
    std::string frame = frameHeader('B', 0, 0);
    putU64(frame, page.next);
    putU32(frame, viewer.pageSequence);
    putU32(frame, static_cast<std::uint32_t>(page.bytes.size()));
    frame += page.bytes;
    if (!queueOutput(slot, frame)) return closeViewer(slot);
    viewer.historyCursor = page.next;
    viewer.pageSequence += 1;
    viewer.historyTotal += page.bytes.size();
    if (page.next == 0) appendEnd(slot, false);
}

}  // namespace nuvik::keeper
