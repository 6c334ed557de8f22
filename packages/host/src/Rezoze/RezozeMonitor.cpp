#include "Rezoze/RezozeMonitor.hpp"

#include <cerrno>

#include <sys/socket.h>

#include "Rezoze/RezozeRow.hpp"

namespace nuvik::host {
namespace {

struct Word {
    std::string_view text;
    bool keyboard;
    bool notices;
    bool size;
};

// The capability words each watch mode accepts besides "screen-v1".
std::vector<Word> wordsFor(RezozeDirectory::WatchMode mode) {
    using M = RezozeDirectory::WatchMode;
    switch (mode) {
        case M::managed: return {{"managed-send-v1", false, false, false}};
        case M::size: return {{"managed-size-v1", false, false, true}};
        case M::keyboard: return {{"managed-keys-size-v1", true, false, true}, {"managed-keys-v1", true, false, false}};
        case M::keyboardNotify:
            return {{"managed-keys-size-notify-v1", true, true, true},
                    {"managed-keys-notify-v1", true, true, false},
                    {"screen-notify-v1", false, true, false}};
        default: return {};
    }
}

Date wallNow() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

}  // namespace

RezozeMonitor::RezozeMonitor(RezozeDirectory directory, bool keyboard, bool managedSize, bool managedSend)
    : directory_(std::move(directory)),
      keyboard_(keyboard),
      managedSize_(managedSize),
      managedSend_(managedSend),
      nextScan_(Clock::now()) {}

RezozeMonitor::WatchMode RezozeMonitor::initialMode() const {
    if (keyboard_) return WatchMode::keyboardNotify;
    if (managedSize_) return WatchMode::size;
    if (managedSend_) return WatchMode::managed;
    return WatchMode::preview;
}

std::optional<RezozeMonitor::Watch> RezozeMonitor::open(const std::string& name,
                                                        const RezozeDirectory::Endpoint& endpoint,
                                                        WatchMode mode) const {
    auto handle = directory_.connect(endpoint, name, RezozeDirectory::Request::watch(mode));
    if (!handle) return std::nullopt;
    Watch watch;
    watch.endpoint = endpoint;
    watch.handle = std::move(*handle);
    watch.mode = mode;
    watch.instance = UUID::random();
    watch.requestedSize = managedSize_;
    watch.requestedManaged = managedSend_;
    watch.deadline = Clock::now() + lineDeadline;
    return watch;
}

void RezozeMonitor::scan() {
    // The listing itself is not capped at 16: a killed keeper leaves its
    // socket behind, and such dead sessions must not hide the live ones.
    auto listed = directory_.scan(0, static_cast<std::size_t>(RezozeDirectory::entryBudget));
    std::map<std::string, RezozeDirectory::Endpoint> endpoints;
    if (listed) {
        endpoints = std::move(*listed);
        expected_ = std::set<std::string>{};
    } else {
        expected_.reset();
    }
    std::erase_if(watches_, [&](const auto& entry) {
        auto found = endpoints.find(entry.first);
        return found == endpoints.end() || !(found->second == entry.second.endpoint);
    });
    for (const auto& [name, endpoint] : endpoints) {
        if (auto watch = watches_.find(name); watch != watches_.end()) {
            watch->second.remainingBytes = bytesPerScan;
            expected_->insert(name);
            continue;
        }
        if (directory_.refusesConnection(endpoint)) continue;  // its keeper ended: not expected
        expected_->insert(name);
        // Past the cap the session stays expected without a row, so the
        // inventory says it is incomplete.
        if (watches_.size() >= maxWatches) continue;
        if (auto watch = open(name, endpoint, initialMode())) watches_.emplace(name, std::move(*watch));
    }
    nextScan_ = Clock::now() + scanInterval;
}

bool RezozeMonitor::readCapabilities(Watch& watch) {
    std::optional<Word> accepted;
    if (watch.pending == "screen-v1") accepted = Word{"screen-v1", false, false, false};
    for (const auto& word : wordsFor(watch.mode))
        if (watch.pending == word.text) accepted = word;
    if (!accepted) return false;
    const bool managed = accepted->text.starts_with("managed-");
    const bool owned = managed && watch.handle && watch.endpoint.ownsPeerDirectory(watch.handle->get());
    watch.supportsKeyboard = accepted->keyboard && owned;
    watch.supportsNotices = accepted->notices;
    watch.capabilities = SessionCapabilities::readScreen;
    if (watch.supportsKeyboard) watch.capabilities.insert(SessionCapabilities::sendKeys);
    if (owned && accepted->size && watch.requestedSize) watch.capabilities.insert(SessionCapabilities::resize);
    if (owned && watch.requestedManaged) watch.capabilities.insert(SessionCapabilities::sendText);
    return true;
}

bool RezozeMonitor::read(const std::string& name, Watch& watch) {
    char buffer[4096];
    const ssize_t n = ::recv(watch.handle->get(), buffer, sizeof buffer, 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0 || n > watch.remainingBytes) return false;
    watch.remainingBytes -= n;
    for (ssize_t i = 0; i < n; ++i) {
        const char byte = buffer[i];
        if (byte != '\n') {
            if (watch.pending.size() >= maxLineBytes) return false;
            if (!watch.deadline) watch.deadline = Clock::now() + lineDeadline;
            watch.pending += byte;
            continue;
        }
        if (!watch.row && watch.capabilities.isEmpty() && readCapabilities(watch)) {
            watch.pending.clear();
            continue;
        }
        auto parsed = RezozeRow::parse(watch.pending);
        if (!parsed) return false;
        const Date now = wallNow();
        if (watch.row && parsed->report && parsed->report->state == ProgramStatusState::idle)
            watch.broadcastStatus = BroadcastStatus{now, UUID::random(), parsed->report->app, std::nullopt};
        else
            watch.broadcastStatus.reset();
        SessionSummary row = parsed->session(name, watch.row, now);
        row.capabilities = watch.capabilities;
        if (watch.endpoint.hasHistory && watch.capabilities.contains(SessionCapabilities::readScreen))
            row.capabilities.insert(SessionCapabilities::readTerminalHistory);
        row.terminalInstance = watch.supportsKeyboard ? std::optional<UUID>(watch.instance) : std::nullopt;
        watch.row = std::move(row);
        watch.pending.clear();
        watch.deadline.reset();
    }
    return true;
}

void RezozeMonitor::readReadyWatch(const std::string& name) {
    auto found = watches_.find(name);
    if (found == watches_.end()) return;
    Watch& watch = found->second;
    if (!read(name, watch)) {
        watches_.erase(found);
        return;
    }
    if (watch.mode == WatchMode::preview || !watch.row || !watch.capabilities.isEmpty()) return;
    // A status row without an accepted capability line: ask again one mode lower.
    WatchMode lower = WatchMode::preview;
    switch (watch.mode) {
        case WatchMode::keyboardNotify: lower = WatchMode::keyboard; break;
        case WatchMode::keyboard:
            lower = managedSize_ ? WatchMode::size : managedSend_ ? WatchMode::managed : WatchMode::preview;
            break;
        case WatchMode::size: lower = managedSend_ ? WatchMode::managed : WatchMode::preview; break;
        default: lower = WatchMode::preview; break;
    }
    const RezozeDirectory::Endpoint endpoint = watch.endpoint;
    watches_.erase(found);
    if (auto replacement = open(name, endpoint, lower)) watches_.emplace(name, std::move(*replacement));
}

std::vector<SessionSummary> RezozeMonitor::rows() const {
    std::vector<SessionSummary> list;
    for (const auto& [name, watch] : watches_)
        if (watch.row) list.push_back(*watch.row);
    return list;
}

std::optional<RezozeMonitor::ControlTarget> RezozeMonitor::controlTarget(const std::string& name,
                                                                         SessionCapabilities needs) const {
    auto found = watches_.find(name);
    if (found == watches_.end() || !found->second.row || !found->second.row->capabilities.contains(needs))
        return std::nullopt;
    auto token = RezozePeer::token(found->second.handle->get());
    if (!token) return std::nullopt;
    return ControlTarget{found->second.endpoint, *token};
}

std::optional<RezozeDirectory::Endpoint> RezozeMonitor::screenEndpoint(const std::string& name) const {
    auto found = watches_.find(name);
    if (found == watches_.end() || !found->second.row ||
        !found->second.row->capabilities.contains(SessionCapabilities::readScreen))
        return std::nullopt;
    return found->second.endpoint;
}

std::optional<RezozeDirectory::Endpoint> RezozeMonitor::changeEndpoint(const std::string& name) const {
    auto found = watches_.find(name);
    if (found == watches_.end() || !found->second.supportsNotices) return std::nullopt;
    return screenEndpoint(name);
}

std::optional<RezozeMonitor::KeyboardTarget> RezozeMonitor::keyboardTarget(const std::string& name,
                                                                           const UUID& instance) const {
    auto found = watches_.find(name);
    if (found == watches_.end() || !found->second.row || found->second.row->terminalInstance != instance)
        return std::nullopt;
    auto control = controlTarget(name, SessionCapabilities::readScreen);
    if (!control) return std::nullopt;
    return KeyboardTarget{control->endpoint, control->peer, found->second.supportsNotices};
}

bool RezozeMonitor::inventoryComplete() const {
    if (!expected_) return false;
    std::set<std::string> listed;
    for (const auto& [name, watch] : watches_)
        if (watch.row) listed.insert(name);
    return listed == *expected_;
}

}  // namespace nuvik::host
