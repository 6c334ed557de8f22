#include "History/HistoryStore.hpp"

#include "ProgramStatus/Utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace nuvik::keeper {
namespace {

template <typename T>
void put(std::uint8_t* at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <typename T>
T get(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return static_cast<T>(value);
}

int openNoSymlinks(const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

bool hasAcl(int fd, bool directory) {
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (!directory && std::strcmp(name, "system.posix_acl_default") == 0) continue;
        if (fgetxattr(fd, name, nullptr, 0) >= 0) return true;
        if (errno != ENODATA && errno != ENOTSUP) return true;  // unknown: assume the worst
    }
    return false;
}

std::string slotName(std::size_t slot) {
    char name[32];
    std::snprintf(name, sizeof name, HistoryStore::slotNameFormat, static_cast<int>(slot));
    return name;
}

void sleepMs(long ms) {
    timespec delay{0, ms * 1'000'000};
    nanosleep(&delay, nullptr);
}

}  // namespace

std::array<std::uint8_t, HistoryStore::indexBytes> HistoryStore::Index::encode() const {
    std::array<std::uint8_t, indexBytes> bytes{};
    put(bytes.data(), rootInode);
    for (std::size_t i = 0; i < slotCount; ++i) {
        put(bytes.data() + 8 + 24 * i, slots[i].inode);
        put(bytes.data() + 16 + 24 * i, slots[i].sequence);
        put(bytes.data() + 24 + 24 * i, slots[i].used);
        put(bytes.data() + 28 + 24 * i, slots[i].owner);
    }
    return bytes;
}

HistoryStore::Index HistoryStore::Index::decode(const std::uint8_t* bytes) {
    Index index;
    index.rootInode = get<std::uint64_t>(bytes);
    for (std::size_t i = 0; i < slotCount; ++i) {
        index.slots[i].inode = get<std::uint64_t>(bytes + 8 + 24 * i);
        index.slots[i].sequence = get<std::uint64_t>(bytes + 16 + 24 * i);
        index.slots[i].used = get<std::uint32_t>(bytes + 24 + 24 * i);
        index.slots[i].owner = get<std::int32_t>(bytes + 28 + 24 * i);
    }
    return index;
}

bool HistoryStore::Index::consistent() const {
    return std::all_of(slots.begin(), slots.end(), [](const Slot& s) {
        return s.owner >= 0 && (s.used == 0 || s.owner != 0) && ((s.owner == 0) == (s.sequence == 0)) && s.used <= slotBytes;
    });
}

HistoryStore::HistoryStore(std::string root, Role role) : root_(std::move(root)), role_(role), pid_(getpid()) {
    slotFds_.fill(-1);
}

HistoryStore::~HistoryStore() { closeDescriptors(); }

void HistoryStore::closeDescriptors() {
    for (int& fd : slotFds_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (rootFd_ >= 0) ::close(rootFd_);
    rootFd_ = -1;
}

bool HistoryStore::lockRoot(int tries) {
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (flock(rootFd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (tries > 1) sleepMs(1);
    }
    return false;
}

void HistoryStore::unlockRoot() { flock(rootFd_, LOCK_UN); }

bool HistoryStore::readIndex() {
    std::array<std::uint8_t, indexBytes + 1> bytes{};
    const ssize_t length = fgetxattr(rootFd_, attributeName, bytes.data(), bytes.size());
    if (length != static_cast<ssize_t>(indexBytes)) return false;
    index_ = Index::decode(bytes.data());
    return true;
}

bool HistoryStore::writeIndex() {
    const auto bytes = index_.encode();
    return fsetxattr(rootFd_, attributeName, bytes.data(), bytes.size(), XATTR_REPLACE) == 0;
}

bool HistoryStore::validateRoot() {
    const int again = openNoSymlinks(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (again < 0) return false;
    struct stat held {}, fresh {};
    const bool statted = fstat(rootFd_, &held) == 0 && fstat(again, &fresh) == 0;
    ::close(again);
    if (!statted || held.st_dev != fresh.st_dev || held.st_ino != fresh.st_ino) return false;
    if (!S_ISDIR(held.st_mode) || held.st_uid != geteuid() || (held.st_mode & 07777) != 0700) return false;
    if (hasAcl(rootFd_, true)) return false;
    char reported[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(rootFd_);
    const ssize_t length = readlink(self.c_str(), reported, sizeof reported);
    if (length <= 0 || std::string_view(reported, static_cast<std::size_t>(length)) != root_) return false;
    rootDevice_ = held.st_dev;
    return held.st_ino == index_.rootInode;
}

bool HistoryStore::openSlot(std::size_t slot) {
    const std::string name = slotName(slot);
    struct stat byName {};
    if (fstatat(rootFd_, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(byName.st_mode) || byName.st_uid != geteuid() || (byName.st_mode & 07777) != 0600 ||
        byName.st_nlink != 1 || byName.st_ino != index_.slots[slot].inode) {
        return false;
    }
    const int access = role_ == Role::writer ? O_RDWR : O_RDONLY;
    slotFds_[slot] = openat(rootFd_, name.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    return slotFds_[slot] >= 0 && validateSlot(slot);
}

bool HistoryStore::validateSlot(std::size_t slot) {
    const Slot& record = index_.slots[slot];
    struct stat open {}, byName {};
    if (fstat(slotFds_[slot], &open) != 0) return false;
    if (!S_ISREG(open.st_mode) || (open.st_mode & 07777) != 0600 || open.st_uid != geteuid() ||
        open.st_dev != rootDevice_ || open.st_nlink != 1 || open.st_ino != record.inode ||
        open.st_size > static_cast<off_t>(slotBytes) || open.st_size < static_cast<off_t>(record.used)) {
        return false;
    }
    if (hasAcl(slotFds_[slot], false)) return false;
    if (record.owner < 0 || (record.used > 0 && record.owner == 0) || ((record.owner == 0) != (record.sequence == 0))) {
        return false;
    }
    // The name must still lead to the file we hold; a stat, never an open:
    // closing any descriptor of slot 0 would drop the liveness lock.
    if (fstatat(rootFd_, slotName(slot).c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

bool HistoryStore::validateAll() {
    if (!readIndex() || !index_.consistent() || !validateRoot()) return false;
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        if (!validateSlot(slot)) return false;
    }
    return true;
}

bool HistoryStore::create() {
    struct stat held {};
    if (fstat(rootFd_, &held) != 0) return false;
    index_ = Index{};
    index_.rootInode = held.st_ino;
    if (!validateRoot()) return false;
    // A new store only goes into an empty directory.
    const int listing = dup(rootFd_);
    if (listing < 0) return false;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    }
    closedir(dir);
    if (!empty) return false;

    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        const int fd = openat(rootFd_, slotName(slot).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                              0600);
        if (fd < 0) return false;
        slotFds_[slot] = fd;
        struct stat created {};
        if (fchmod(fd, 0600) != 0 || fstat(fd, &created) != 0) return false;
        index_.slots[slot].inode = created.st_ino;
        if (!validateSlot(slot)) return false;
    }
    const auto bytes = index_.encode();
    return fsetxattr(rootFd_, attributeName, bytes.data(), bytes.size(), XATTR_CREATE) == 0;
}

std::unique_ptr<HistoryStore> HistoryStore::open(const char* root, Role role) {
    if (!root || root[0] != '/') return nullptr;
    std::unique_ptr<HistoryStore> store(new HistoryStore(root, role));
    store->rootFd_ = openNoSymlinks(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (store->rootFd_ < 0 || !store->lockRoot(lockTries)) return nullptr;

    std::array<std::uint8_t, indexBytes + 1> bytes{};
    const ssize_t length = fgetxattr(store->rootFd_, attributeName, bytes.data(), bytes.size());
    bool usable = false;
    if (length == static_cast<ssize_t>(indexBytes)) {
        store->index_ = Index::decode(bytes.data());
        usable = store->index_.consistent() && store->validateRoot();
        for (std::size_t slot = 0; usable && slot < slotCount; ++slot) usable = store->openSlot(slot);
    } else if (length < 0 && errno == ENODATA && role == Role::writer) {
        usable = store->create();
    }
    if (!usable) {
        store->unlockRoot();
        return nullptr;
    }
    return store;
}

bool HistoryStore::livenessHeld(std::int32_t owner) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = owner;
    probe.l_len = 1;
    if (fcntl(slotFds_[0], F_GETLK, &probe) != 0) return true;  // cannot tell: treat as alive
    return probe.l_type != F_UNLCK;
}

bool HistoryStore::clearSlot(std::size_t slot) {
    Slot& record = index_.slots[slot];
    record.sequence = 0;
    record.used = 0;
    record.owner = 0;
    return writeIndex() && ftruncate(slotFds_[slot], 0) == 0;
}

std::unique_ptr<HistoryStore> HistoryStore::openWriter(const char* root) {
    auto store = open(root, Role::writer);
    if (!store) return nullptr;
    std::signal(SIGXFSZ, SIG_IGN);
    bool ok = true;
    for (std::size_t slot = 0; ok && slot < slotCount; ++slot) {
        const Slot& record = store->index_.slots[slot];
        struct stat file {};
        if (fstat(store->slotFds_[slot], &file) != 0) {
            ok = false;
        } else if ((record.owner != 0 && !store->livenessHeld(record.owner)) || (record.owner == 0 && file.st_size != 0)) {
            ok = store->clearSlot(slot);
        }
    }
    if (ok) {
        struct flock live {};
        live.l_type = F_WRLCK;
        live.l_whence = SEEK_SET;
        live.l_start = store->pid_;
        live.l_len = 1;
        ok = fcntl(store->slotFds_[0], F_SETLK, &live) == 0;
    }
    store->unlockRoot();
    if (!ok) return nullptr;
    return store;
}

HistoryStore::SpillResult HistoryStore::spill(std::string_view rows) {
    if (rootFd_ < 0) return SpillResult::failed;
    if (rows.empty()) return SpillResult::written;
    if (flock(rootFd_, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK || errno == EINTR ? SpillResult::busy : SpillResult::failed;
    }
    if (!validateAll()) {
        unlockRoot();
        return SpillResult::failed;
    }
    bool ok = true;
    while (ok && !rows.empty()) {
        const std::size_t firstRow = rows.find('\n');
        if (firstRow == std::string_view::npos || firstRow + 1 > slotBytes) {
            ok = false;
            break;
        }
        std::optional<std::size_t> current;
        std::size_t owned = 0;
        std::uint64_t highest = 0;
        for (std::size_t slot = 0; slot < slotCount; ++slot) {
            const Slot& record = index_.slots[slot];
            highest = std::max(highest, record.sequence);
            if (record.owner != pid_) continue;
            ++owned;
            if (!current || record.sequence > index_.slots[*current].sequence) current = slot;
        }
        if (!current || slotBytes - index_.slots[*current].used < firstRow + 1) {
            // Below four slots the oldest of all (free ones first) is taken,
            // even another keeper's; from then on this keeper's own oldest.
            std::size_t target = slotCount;
            for (std::size_t slot = 0; slot < slotCount; ++slot) {
                const Slot& record = index_.slots[slot];
                if (owned >= maximumOwnedSlots && record.owner != pid_) continue;
                if (target == slotCount || record.sequence < index_.slots[target].sequence) target = slot;
            }
            ok = target < slotCount && clearSlot(target);
            if (ok) {
                index_.slots[target].owner = pid_;
                index_.slots[target].sequence = highest + 1;
                ok = writeIndex();
            }
            continue;
        }
        Slot& record = index_.slots[*current];
        const std::size_t room = slotBytes - record.used;
        const std::size_t lastNewline = rows.substr(0, std::min(room, rows.size())).rfind('\n');
        const std::size_t length = lastNewline + 1;
        const ssize_t written = pwrite(slotFds_[*current], rows.data(), length, record.used);
        if (written != static_cast<ssize_t>(length)) {
            ok = false;
            break;
        }
        record.used += static_cast<std::uint32_t>(length);
        ok = writeIndex();
        rows.remove_prefix(length);
    }
    unlockRoot();
    return ok ? SpillResult::written : SpillResult::failed;
}

void HistoryStore::close() {
    if (rootFd_ < 0) return;
    if (lockRoot(lockTries)) {
        if (validateAll()) {
            for (std::size_t slot = 0; slot < slotCount; ++slot) {
                if (index_.slots[slot].owner == pid_) clearSlot(slot);
            }
        }
        unlockRoot();
    }
    closeDescriptors();
}

std::optional<std::string> HistoryStore::read(const char* root, pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto store = open(root, Role::reader);
    if (!store) return std::nullopt;
    std::optional<std::string> text;
    if (pid != store->pid_ && store->livenessHeld(pid)) {
        std::vector<std::size_t> owned;
        std::size_t total = 0;
        for (std::size_t slot = 0; slot < slotCount; ++slot) {
            if (store->index_.slots[slot].owner == pid) {
                owned.push_back(slot);
                total += store->index_.slots[slot].used;
            }
        }
        std::sort(owned.begin(), owned.end(), [&](std::size_t a, std::size_t b) {
            return store->index_.slots[a].sequence < store->index_.slots[b].sequence;
        });
        if (total <= readLimit) {
            std::string out(total, '\0');
            std::size_t at = 0;
            bool ok = true;
            for (std::size_t slot : owned) {
                const std::size_t used = store->index_.slots[slot].used;
                ok = ok && pread(store->slotFds_[slot], out.data() + at, used, 0) == static_cast<ssize_t>(used);
                at += used;
            }
            if (ok) text = std::move(out);
        }
    }
    store->unlockRoot();
    store->closeDescriptors();
    return text;
}

std::optional<std::int32_t> parseKeeperPid(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            const bool between = i > 0 && i + 1 < text.size() && text[i - 1] >= '0' && text[i - 1] <= '9' &&
                                 text[i + 1] >= '0' && text[i + 1] <= '9';
            if (!between) return std::nullopt;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{2147483648}) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647 || value < -2147483648LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

int readHistoryCommand(std::string_view pidArgument, const char* root, int out) {
    const auto pid = parseKeeperPid(pidArgument);
    if (!pid) return 2;
    if (*pid <= 0) return 1;
    return printStoredHistory(*pid, root, out);
}

int printStoredHistory(pid_t pid, const char* root, int out) {
    const auto text = HistoryStore::read(root, pid);
    if (!text) return 1;
    std::size_t i = 0;
    while (i < text->size()) {
        const auto c = utf8::next(*text, i);
        if (!c || (*c != '\n' && utf8::isControl(*c))) return 1;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const ssize_t written = write(out, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 1;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace nuvik::keeper
