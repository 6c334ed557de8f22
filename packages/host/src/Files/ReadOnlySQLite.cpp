#include "Files/ReadOnlySQLite.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/UserTemporaryFolder.hpp"
#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host::ReadOnlySQLite {

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code lastError() { return {errno, std::system_category()}; }

bool validComponent(const std::string& component) {
    // A "/" inside a component would let openat walk several levels at once,
    // following links in all but the last.
    return !component.empty() && component != "." && component != ".." &&
           component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

std::vector<std::string> withSuffix(const std::vector<std::string>& components, std::string_view suffix) {
    std::vector<std::string> result(components.begin(), components.end());
    if (!result.empty()) result.back() += suffix;
    return result;
}

// Reads from offset 0 until `count` bytes are in or the file ends.
std::expected<std::string, std::error_code> readPrefix(int fd, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        const ::ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<::off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lastError());
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// Copies an opened input into a new owner-only file; a size other than the
// stamped one means a writer is at work.
std::expected<void, SnapshotError> copyInput(const OpenedInput& input, const std::filesystem::path& target) {
    auto bytes = readPrefix(input.file.get(), static_cast<std::size_t>(input.stamp.size) + 1);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != static_cast<std::size_t>(input.stamp.size))
        return std::unexpected(ReadOnlySQLiteError::movingSnapshot());
    FileDescriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out.valid()) return std::unexpected(lastError());
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ::ssize_t put = ::write(out.get(), bytes->data() + done, bytes->size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lastError());
        }
        done += static_cast<std::size_t>(put);
    }
    if (!out.close()) return std::unexpected(lastError());
    return {};
}

}  // namespace

std::expected<std::optional<OpenedInput>, ReadOnlySQLiteError> OpenedInput::open(
    const std::filesystem::path& beneath, const std::vector<std::string>& relativeComponents, std::int64_t maxBytes) {
    if (relativeComponents.empty() || !std::ranges::all_of(relativeComponents, validComponent))
        return std::unexpected(ReadOnlySQLiteError::rejected("invalid relative path"));

    FileDescriptor directory{::open(beneath.c_str(), directoryFlags)};
    if (!directory.valid()) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(ReadOnlySQLiteError::rejected("cannot open root directory safely"));
    }
    for (std::size_t i = 0; i + 1 < relativeComponents.size(); ++i) {
        FileDescriptor next{::openat(directory.get(), relativeComponents[i].c_str(), directoryFlags)};
        if (!next.valid()) {
            if (errno == ENOENT) return std::nullopt;
            return std::unexpected(ReadOnlySQLiteError::rejected("rejected intermediate component"));
        }
        directory = std::move(next);
    }
    FileDescriptor file{
        ::openat(directory.get(), relativeComponents.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (!file.valid()) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(ReadOnlySQLiteError::rejected("rejected database file"));
    }
    struct ::stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(ReadOnlySQLiteError::rejected("not a regular file"));
    if (st.st_size < 0 || st.st_size > maxBytes)
        return std::unexpected(ReadOnlySQLiteError::rejected("exceeds max bytes"));
    Stamp stamp{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev),
                static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    return OpenedInput{std::move(file), stamp};
}

std::expected<bool, ReadOnlySQLiteError> rollbackJournalIsInactive(const std::filesystem::path& beneath,
                                                                   const std::vector<std::string>& components,
                                                                   std::int64_t maxBytes) {
    auto journal = OpenedInput::open(beneath, components, maxBytes);
    if (!journal) return std::unexpected(journal.error());
    if (!*journal || (*journal)->stamp.size == 0) return true;
    auto header = readPrefix((*journal)->file.get(), 8);
    if (!header || header->size() < 8) return false;
    return std::ranges::all_of(*header, [](char c) { return c == '\0'; });
}

Snapshot::Snapshot(Snapshot&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), database_(std::move(other.database_)), hasWAL_(other.hasWAL_) {}

Snapshot::~Snapshot() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::expected<Snapshot, SnapshotError> Snapshot::take(const std::filesystem::path& beneath,
                                                      const std::vector<std::string>& relativeComponents,
                                                      std::int64_t maxBytes, const SnapshotOptions& options) {
    auto database = OpenedInput::open(beneath, relativeComponents, maxBytes);
    if (!database) return std::unexpected(database.error());
    if (!*database) return std::unexpected(ReadOnlySQLiteError::missing());

    const auto journalComponents = withSuffix(relativeComponents, "-journal");
    const auto walComponents = withSuffix(relativeComponents, "-wal");
    auto journalInactive = rollbackJournalIsInactive(beneath, journalComponents, maxBytes);
    if (!journalInactive) return std::unexpected(journalInactive.error());
    if (!*journalInactive) return std::unexpected(ReadOnlySQLiteError::movingSnapshot());

    auto wal = OpenedInput::open(beneath, walComponents, maxBytes);
    if (!wal) return std::unexpected(wal.error());

    const auto base = options.temporaryFolder.empty() ? userTemporaryFolder() : options.temporaryFolder;
    const auto created = base / ("nuvik-sqlite-" + UUID::random().uuidString());
    if (::mkdir(created.c_str(), 0700) != 0) return std::unexpected(lastError());
    // From here on the folder goes with `snapshot`, on every path.
    Snapshot snapshot{created, {}, false};
    std::error_code canonicalError;
    auto folder = std::filesystem::canonical(created, canonicalError);
    if (canonicalError) return std::unexpected(ReadOnlySQLiteError::rejected("cannot canonicalize temp folder"));
    snapshot.folder_ = folder;
    snapshot.database_ = folder / "snapshot.sqlite";

    if (options.afterOpening) options.afterOpening();

    if (auto copied = copyInput(**database, snapshot.database_); !copied) return std::unexpected(copied.error());
    if (*wal) {
        auto walCopy = snapshot.database_;
        walCopy += "-wal";
        if (auto copied = copyInput(**wal, walCopy); !copied) return std::unexpected(copied.error());
        snapshot.hasWAL_ = true;
    }

    auto again = OpenedInput::open(beneath, relativeComponents, maxBytes);
    if (!again) return std::unexpected(again.error());
    if (!*again || (*again)->stamp != (*database)->stamp) return std::unexpected(ReadOnlySQLiteError::movingSnapshot());
    auto walAgain = OpenedInput::open(beneath, walComponents, maxBytes);
    if (!walAgain) return std::unexpected(walAgain.error());
    const bool walUnchanged = *wal ? (*walAgain && (*walAgain)->stamp == (**wal).stamp) : !*walAgain;
    if (!walUnchanged) return std::unexpected(ReadOnlySQLiteError::movingSnapshot());
    journalInactive = rollbackJournalIsInactive(beneath, journalComponents, maxBytes);
    if (!journalInactive) return std::unexpected(journalInactive.error());
    if (!*journalInactive) return std::unexpected(ReadOnlySQLiteError::movingSnapshot());
    return snapshot;
}

std::expected<std::vector<Row>, SnapshotError> query(const std::filesystem::path& beneath,
                                                     const std::vector<std::string>& relativeComponents,
                                                     std::int64_t maxBytes, std::string sql, std::size_t limit) {
    return withSnapshot(beneath, relativeComponents, maxBytes,
                        [&](const std::filesystem::path& copy, bool hasWAL) {
                            return queryWithSQLite3(QuerySpec{copy, hasWAL, std::move(sql), limit});
                        });
}

}  // namespace nuvik::host::ReadOnlySQLite
