#include "Files/BoundedFile.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host::BoundedFile {

namespace {

std::uint64_t nonNegative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

Stat statFrom(const struct ::stat& st) {
    using namespace std::chrono;
    Stat stat;
    stat.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    stat.size = nonNegative(st.st_size);
    stat.modified = sys_time<nanoseconds>{seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec}};
    return stat;
}

// Closes through the io the descriptor came from.
struct IODescriptor {
    const BoundedFileIO& io;
    int fd;
    ~IODescriptor() {
        if (fd >= 0) io.close(fd);
    }
};

}  // namespace

std::optional<std::string> Opened::read(std::uint64_t from, std::int64_t count) const {
    if (from >= stat.size || count < 1) return std::string{};
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), stat.size - from);
    std::string bytes(n, '\0');
    std::uint64_t done = 0;
    while (done < n) {
        const ::ssize_t got = io.readAt(descriptor, bytes.data() + done, n - done, from + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;  // the file shrank
        done += static_cast<std::uint64_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

std::optional<std::string> Opened::tail(std::int64_t maxBytes) const {
    const std::uint64_t m = nonNegative(maxBytes);
    const std::uint64_t start = stat.size < m ? 0 : stat.size - m;
    const std::uint64_t wanted = stat.size - start;
    auto bytes = read(start, static_cast<std::int64_t>(wanted));
    if (!bytes || bytes->size() < wanted) return std::nullopt;
    if (m >= stat.size) return bytes;
    const auto lineFeed = bytes->find('\n');
    if (lineFeed == std::string::npos) return bytes;
    bytes->erase(0, lineFeed + 1);
    return bytes;
}

std::optional<std::string> Opened::head(std::int64_t maxBytes) const {
    const std::uint64_t m = nonNegative(maxBytes);
    auto bytes = read(0, static_cast<std::int64_t>(m));
    if (!bytes) return std::nullopt;
    if (bytes->size() < m) return bytes;
    const auto lineFeed = bytes->rfind('\n');
    if (lineFeed != std::string::npos) bytes->resize(lineFeed);
    return bytes;
}

std::optional<std::string> Opened::firstLine(std::int64_t maxBytes) const {
    const std::uint64_t m = nonNegative(maxBytes);
    auto bytes = read(0, static_cast<std::int64_t>(m));
    if (!bytes) return std::nullopt;
    const auto lineFeed = bytes->find('\n');
    if (lineFeed != std::string::npos) {
        bytes->resize(lineFeed);
        return bytes;
    }
    if (bytes->size() < m) return bytes;
    return std::nullopt;
}

namespace detail {

bool withOpenedPath(const std::filesystem::path& path, const BoundedFileIO& io,
                    const std::function<void(const Opened&)>& body) {
    IODescriptor file{io, io.openForReading(path.c_str())};
    if (file.fd < 0) return false;
    struct ::stat st{};
    if (io.status(file.fd, st) != 0 || !S_ISREG(st.st_mode)) return false;
    body(Opened{statFrom(st), file.fd, io});
    return true;
}

bool withOpenedBeneath(const std::filesystem::path& root, const std::filesystem::path& file,
                       const std::function<void(const Opened&)>& body) {
    std::string prefix = root.native();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    const std::string& target = file.native();
    if (!target.starts_with(prefix)) return false;

    std::vector<std::string_view> pieces;
    std::string_view rest = std::string_view(target).substr(prefix.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (pieces.empty()) return false;
    if (std::ranges::any_of(pieces, [](std::string_view p) { return p == "." || p == ".."; })) return false;

    constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor directory{::open(root.c_str(), directoryFlags)};
    if (!directory.valid()) return false;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        FileDescriptor next{::openat(directory.get(), std::string(pieces[i]).c_str(), directoryFlags)};
        if (!next.valid()) return false;
        directory = std::move(next);
    }
    FileDescriptor opened{
        ::openat(directory.get(), std::string(pieces.back()).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (!opened.valid()) return false;
    struct ::stat st{};
    if (::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    body(Opened{statFrom(st), opened.get(), SystemFileIO::linksRefused()});
    return true;
}

}  // namespace detail

std::optional<std::string> tail(const std::filesystem::path& path, std::int64_t maxBytes, const BoundedFileIO& io) {
    return withOpened(path, io, [&](const Opened& opened) { return opened.tail(maxBytes); });
}

std::optional<std::string> head(const std::filesystem::path& path, std::int64_t maxBytes, const BoundedFileIO& io) {
    return withOpened(path, io, [&](const Opened& opened) { return opened.head(maxBytes); });
}

std::optional<std::string> firstLine(const std::filesystem::path& path, std::int64_t maxBytes,
                                     const BoundedFileIO& io) {
    return withOpened(path, io, [&](const Opened& opened) { return opened.firstLine(maxBytes); });
}

std::optional<std::string> whole(const std::filesystem::path& path, std::int64_t maxBytes, const BoundedFileIO& io) {
    return withOpened(path, io, [&](const Opened& opened) -> std::optional<std::string> {
        if (opened.stat.size > nonNegative(maxBytes)) return std::nullopt;
        return opened.read(0, static_cast<std::int64_t>(opened.stat.size));
    });
}

}  // namespace nuvik::host::BoundedFile
