#include "Attachments/AttachmentStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <ctime>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "Attachments/FileAccessPolicy.hpp"
#include "Attachments/FileSniffer.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/SecureFile.hpp"
#include "Text/TextChecks.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {
namespace asio = boost::asio;

namespace {

constexpr std::string_view partialFolder = ".partial";
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

SourceFailure platformFailure(std::string_view operation, int code) {
    return SourceError::commandFailed(fmt::format("attachments: {} failed: {}", operation, std::strerror(code)));
}

SourceFailure platformFailure(const SecureFileError& error) {
    return SourceError::commandFailed(fmt::format("attachments: {}", error.message));
}

bool isASCIIAlphanumeric(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

Date modificationDate(const struct stat& status) {
    return Date(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// The names in an open folder, "." and ".." left out; empty when it cannot be listed.
std::vector<std::string> entries(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    if (listed < 0) return names;
    DIR* stream = ::fdopendir(listed);
    if (!stream) {
        ::close(listed);
        return names;
    }
    ::rewinddir(stream);
    while (auto* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const auto wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::shared_ptr<AttachmentStore> AttachmentStore::make(asio::any_io_executor executor,
                                                       const std::filesystem::path& dataDirectory,
                                                       std::int64_t retentionDays, Now now) {
    return std::make_shared<AttachmentStore>(std::move(executor), dataDirectory, retentionDays, std::move(now));
}

AttachmentStore::AttachmentStore(asio::any_io_executor executor, const std::filesystem::path& dataDirectory,
                                 std::int64_t retentionDays, Now now)
    : strand_(asio::make_strand(std::move(executor))), directory_(dataDirectory / "attachments"),
      retentionDays_(std::max<std::int64_t>(0, retentionDays)), now_(std::move(now)) {}

WireError AttachmentStore::invalidUploadId() { return WireError(WireErrorCode::refused, "Invalid upload id"); }
WireError AttachmentStore::tooLarge() { return WireError(WireErrorCode::tooLarge, "Attachments can be at most 20 MB"); }
WireError AttachmentStore::chunkTooLarge() { return WireError(WireErrorCode::tooLarge, "Chunk too large"); }
WireError AttachmentStore::tooManyUploads() { return WireError(WireErrorCode::rateLimited, "Too many uploads at once"); }
WireError AttachmentStore::cannotStore() { return WireError(WireErrorCode::refused, "Could not store the attachment"); }
WireError AttachmentStore::outOfOrder() {
    return WireError(WireErrorCode::refused, "Upload chunks arrived out of order");
}
WireError AttachmentStore::incomplete() { return WireError(WireErrorCode::refused, "The upload is incomplete"); }
WireError AttachmentStore::unacceptedKind() {
    return WireError(WireErrorCode::refused, "Nuvik attaches images (PNG, JPEG, GIF, WebP), PDFs and text files only");
}

Date AttachmentStore::currentDate() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string AttachmentStore::uploadKey(std::string_view deviceId, std::string_view uploadId) {
    std::string key(deviceId);
    key.push_back('\x1F');
    key += uploadId;
    return key;
}

std::filesystem::path AttachmentStore::folder(std::string_view sessionId) const {
    std::string kept;
    std::size_t count = 0;
    for (char32_t scalar : text::unicodeScalars(sessionId)) {
        if (count == 48) break;
        kept.push_back(isASCIIAlphanumeric(scalar) || scalar == U'-' ? static_cast<char>(scalar) : '_');
        ++count;
    }
    return directory_ / (kept + "-" + TextChecks::sha256Hex(sessionId).substr(0, 8));
}

std::string AttachmentStore::stamp(Date date) {
    const std::time_t seconds =
        std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

std::string AttachmentStore::cleanName(std::string_view name, const std::optional<std::string>& extension) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) last = name.substr(start, end - start);
        start = end + 1;
    }
    std::string mapped;
    for (char32_t scalar : text::unicodeScalars(last))
        mapped.push_back(isASCIIAlphanumeric(scalar) || scalar == U'.' || scalar == U'_' || scalar == U'-'
                             ? static_cast<char>(scalar)
                             : '-');
    const auto first = mapped.find_first_not_of(".-");
    mapped = first == std::string::npos ? std::string() : mapped.substr(first);

    // The extension is what follows the last dot, when the dot is neither
    // the first nor the last character.
    std::string stem = mapped;
    std::string own;
    if (auto dot = mapped.rfind('.'); dot != std::string::npos && dot > 0 && dot + 1 < mapped.size()) {
        stem = mapped.substr(0, dot);
        own = mapped.substr(dot + 1);
        std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    if (stem.empty()) stem = "attachment";
    if (own.empty() || own.size() > 10 || FileAccessPolicy::isKeyExtension(own)) own = "txt";
    // Every character left is one ASCII byte.
    return stem.substr(0, 70) + "." + (extension ? *extension : own);
}

asio::awaitable<SourceResult<std::optional<StoredFile>>> AttachmentStore::receive(AttachmentChunk chunk,
                                                                                  std::string sessionId,
                                                                                  std::string deviceId) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, chunk = std::move(chunk), sessionId = std::move(sessionId),
         deviceId = std::move(deviceId)]() -> asio::awaitable<SourceResult<std::optional<StoredFile>>> {
            const auto key = uploadKey(deviceId, chunk.uploadId);
            auto accepted = self->accept(chunk, sessionId, key);
            if (!accepted) self->discard(key);
            co_return accepted;
        },
        asio::use_awaitable);
    co_return co_await std::move(op);
}

SourceResult<std::optional<StoredFile>> AttachmentStore::accept(const AttachmentChunk& chunk,
                                                                const std::string& sessionId, const std::string& key) {
    if (chunk.uploadId.empty() || text::graphemeCount(chunk.uploadId) > maxUploadIdCharacters)
        return std::unexpected(invalidUploadId());
    if (chunk.totalBytes < 1 || chunk.totalBytes > maxUploadBytes) return std::unexpected(tooLarge());
    if (chunk.data.size() > maxChunkBytes) return std::unexpected(chunkTooLarge());
    if (chunk.offset == 0 && !uploads_.contains(key)) {
        auto begun = begin(chunk, sessionId, key);
        if (!begun) return std::unexpected(begun.error());
    }
    auto found = uploads_.find(key);
    const auto size = static_cast<std::int64_t>(chunk.data.size());
    if (found == uploads_.end() || found->second.sessionId != sessionId ||
        found->second.totalBytes != chunk.totalBytes || found->second.written != chunk.offset ||
        chunk.offset + size > chunk.totalBytes)
        return std::unexpected(outOfOrder());
    auto& upload = found->second;

    {
        FileDescriptor file(::open(upload.file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid()) return std::unexpected(platformFailure("open", errno));
        if (!writeAll(file.get(), chunk.data.bytes.data(), chunk.data.size()))
            return std::unexpected(platformFailure("write", errno));
    }
    upload.written = chunk.offset + size;

    if (!chunk.isLast) return std::optional<StoredFile>();
    if (upload.written != upload.totalBytes) return std::unexpected(incomplete());
    auto stored = finish(key);
    if (!stored) return std::unexpected(stored.error());
    return std::optional<StoredFile>(std::move(*stored));
}

SourceResult<void> AttachmentStore::begin(const AttachmentChunk& chunk, const std::string& sessionId,
                                          const std::string& key) {
    dropStale();
    if (uploads_.size() >= maxOpenUploads) return std::unexpected(tooManyUploads());
    const auto partials = directory_ / partialFolder;
    if (auto ensured = SecureFile::ensureDirectory(partials); !ensured)
        return std::unexpected(platformFailure(ensured.error()));
    const auto file = partials / UUID::random().uuidString();
    {
        FileDescriptor created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created.valid() || ::fchmod(created.get(), 0600) != 0) {
            if (created.valid()) ::unlink(file.c_str());
            return std::unexpected(cannotStore());
        }
    }
    uploads_[key] = Upload{sessionId, text::prefixGraphemes(chunk.name, maxNameCharacters), chunk.totalBytes, 0,
                           file, currentDate()};
    return {};
}

SourceResult<StoredFile> AttachmentStore::finish(const std::string& key) {
    const Upload upload = uploads_.at(key);
    std::string sample(sniffBytes, '\0');
    {
        FileDescriptor file(::open(upload.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid()) return std::unexpected(platformFailure("open", errno));
        std::size_t filled = 0;
        while (filled < sample.size()) {
            const auto got = ::pread(file.get(), sample.data() + filled, sample.size() - filled,
                                     static_cast<off_t>(filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::unexpected(platformFailure("read", errno));
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        sample.resize(filled);
    }
    const auto type = FileSniffer::sniff(std::string_view(sample), upload.name);
    const bool accepted = type.kind == FileKind::text || type.kind == FileKind::markdown ||
                          type.kind == FileKind::pdf || (type.kind == FileKind::image && type.contentType != "image/heic");
    if (!accepted) return std::unexpected(unacceptedKind());

    const auto sessionFolder = folder(upload.sessionId);
    if (auto ensured = SecureFile::ensureDirectory(sessionFolder); !ensured)
        return std::unexpected(platformFailure(ensured.error()));
    FileDescriptor source(::open((directory_ / partialFolder).c_str(), directoryFlags));
    if (!source.valid()) return std::unexpected(platformFailure("open", errno));
    FileDescriptor destination(::open(sessionFolder.c_str(), directoryFlags));
    if (!destination.valid()) return std::unexpected(platformFailure("open", errno));

    const auto partialName = upload.file.filename().string();
    const auto when = stamp(currentDate());
    const auto clean = cleanName(upload.name, type.canonicalExtension);
    // Never replaces an entry: a name already taken, by anything, moves on
    // to the next number.
    std::string name;
    for (int n = 1;; ++n) {
        if (n > 10'000) return std::unexpected(platformFailure("rename", EEXIST));
        name = n == 1 ? when + "-" + clean : fmt::format("{}-{}-{}", when, n, clean);
        if (::renameat2(source.get(), partialName.c_str(), destination.get(), name.c_str(), RENAME_NOREPLACE) == 0)
            break;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(platformFailure("rename", errno));
        // File systems without the no-replace rename: a new link cannot replace either.
        if (::linkat(source.get(), partialName.c_str(), destination.get(), name.c_str(), 0) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(platformFailure("link", errno));
        }
        ::unlinkat(source.get(), partialName.c_str(), 0);
        break;
    }
    uploads_.erase(key);
    return StoredFile{name, (sessionFolder / name).string(), upload.totalBytes, type.kind, type.contentType,
                      std::nullopt};
}

void AttachmentStore::discard(const std::string& key) {
    auto found = uploads_.find(key);
    if (found == uploads_.end()) return;
    ::unlink(found->second.file.c_str());
    uploads_.erase(found);
}

void AttachmentStore::dropStale() {
    const auto cutoff = currentDate() - staleAfter;
    std::vector<std::string> stale;
    for (const auto& [key, upload] : uploads_)
        if (upload.startedAt < cutoff) stale.push_back(key);
    for (const auto& key : stale) discard(key);
}

void AttachmentStore::dropOrphanPartials() {
    FileDescriptor partials(::open((directory_ / partialFolder).c_str(), directoryFlags));
    if (!partials.valid()) return;
    std::set<std::string> owned;
    for (const auto& [key, upload] : uploads_) owned.insert(upload.file.filename().string());
    // File times are the file system's: compared with the system clock.
    const auto cutoff = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) -
                        staleAfter;
    for (const auto& name : entries(partials.get())) {
        if (owned.contains(name)) continue;
        struct stat status {};
        if (::fstatat(partials.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode) && modificationDate(status) < cutoff) ::unlinkat(partials.get(), name.c_str(), 0);
    }
}

int AttachmentStore::applyRetention() {
    const auto days = retentionDays_.load();
    if (days < 1) return 0;
    const auto cutoff = currentDate() - std::chrono::seconds(days * 86'400);
    FileDescriptor top(::open(directory_.c_str(), directoryFlags));
    if (!top.valid()) return 0;
    int removed = 0;
    for (const auto& entry : entries(top.get())) {
        if (entry.starts_with(".")) continue;
        FileDescriptor session(::openat(top.get(), entry.c_str(), directoryFlags));
        if (!session.valid()) continue;
        for (const auto& item : entries(session.get())) {
            struct stat status {};
            if (::fstatat(session.get(), item.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(status.st_mode) || modificationDate(status) >= cutoff) continue;
            if (::unlinkat(session.get(), item.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) == 0) ++removed;
        }
        if (entries(session.get()).empty()) ::unlinkat(top.get(), entry.c_str(), AT_REMOVEDIR);
    }
    return removed;
}

asio::awaitable<int> AttachmentStore::purge() {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self]() -> asio::awaitable<int> {
            self->dropStale();
            self->dropOrphanPartials();
            co_return self->applyRetention();
        },
        asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<void> AttachmentStore::setRetention(std::int64_t days) {
    retentionDays_.store(std::max<std::int64_t>(0, days));
    co_return;
}

asio::awaitable<std::optional<StoredFile>> AttachmentStore::repositorySave(RepositorySaves::Key key) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, key = std::move(key)]() -> asio::awaitable<std::optional<StoredFile>> {
            co_return self->repositorySaves_.result(key);
        },
        asio::use_awaitable);
    co_return co_await std::move(op);
}

asio::awaitable<void> AttachmentStore::recordRepositorySave(StoredFile result, RepositorySaves::Key key) {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_,
        [self, result = std::move(result), key = std::move(key)]() -> asio::awaitable<void> {
            self->repositorySaves_.record(result, key);
            co_return;
        },
        asio::use_awaitable);
    co_await std::move(op);
}

asio::awaitable<std::size_t> AttachmentStore::openUploads() {
    auto self = shared_from_this();
    auto op = asio::co_spawn(
        strand_, [self]() -> asio::awaitable<std::size_t> { co_return self->uploads_.size(); }, asio::use_awaitable);
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
