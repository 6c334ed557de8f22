#pragma once
// Size-bounded reads of files that belong to other programs. Every read is
// bounded, opens only regular files (a pipe or device at the path never
// blocks), and reports the file's identity so that callers can cache what
// they parsed and read again only when the file changed. Every failure is an
// absent result: the caller has nothing to read at the moment.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "Files/BoundedFileIO.hpp"

namespace nuvik::host::BoundedFile {

struct Identity {
    // Linux device numbers are 64 bits wide; narrowing them could make two
    // files on different devices look alike.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct Stat {
    Identity identity;
    // Taken when the file was opened; a negative size reported counts as 0.
    std::uint64_t size = 0;
    std::chrono::sys_time<std::chrono::nanoseconds> modified{};
    bool operator==(const Stat&) const = default;
};

// One opened file, valid only inside the body that received it.
struct Opened {
    Stat stat;
    int descriptor = -1;
    const BoundedFileIO& io;

    // Up to `count` bytes from `from`: empty at or past the end or for a count
    // below 1, fewer when the file shrank; absent on a read error.
    std::optional<std::string> read(std::uint64_t from, std::int64_t count) const;
    // The whole lines within the last `maxBytes` bytes, or the whole file when
    // it fits; absent when the file changed under the read.
    std::optional<std::string> tail(std::int64_t maxBytes) const;
    // The whole lines within the first `maxBytes` bytes; a file of exactly
    // `maxBytes` bytes loses its last, possibly partial, line.
    std::optional<std::string> head(std::int64_t maxBytes) const;
    // The first line, if it fits in `maxBytes` bytes.
    std::optional<std::string> firstLine(std::int64_t maxBytes) const;
};

namespace detail {
// Opens the regular file at `path` and runs `body`; false when it could not be opened.
bool withOpenedPath(const std::filesystem::path& path, const BoundedFileIO& io,
                    const std::function<void(const Opened&)>& body);
bool withOpenedBeneath(const std::filesystem::path& root, const std::filesystem::path& file,
                       const std::function<void(const Opened&)>& body);
}  // namespace detail

std::optional<std::string> tail(const std::filesystem::path& path, std::int64_t maxBytes, const BoundedFileIO& io);
std::optional<std::string> head(const std::filesystem::path& path, std::int64_t maxBytes, const BoundedFileIO& io);
std::optional<std::string> firstLine(const std::filesystem::path& path, std::int64_t maxBytes,
                                     const BoundedFileIO& io);
// The whole file, refused before reading when it is larger than `maxBytes`.
std::optional<std::string> whole(const std::filesystem::path& path, std::int64_t maxBytes, const BoundedFileIO& io);

// Opens `path` and hands the opened file to `body` (which returns an optional
// value); absent when the file could not be opened. For callers that need the
// `Stat` together with a read, to key a cache.
template <class Body>
auto withOpened(const std::filesystem::path& path, const BoundedFileIO& io, Body&& body)
    -> std::invoke_result_t<Body&, const Opened&> {
    std::invoke_result_t<Body&, const Opened&> result{};
    detail::withOpenedPath(path, io, [&](const Opened& opened) { result = body(opened); });
    return result;
}

// Opens `file` beneath the trusted directory `beneath`, component by
// component, following no symbolic link below the root nor the root itself
// as its last component. Absent, without running `body`, when `file` is not
// inside the root, names the root itself, has a "." or ".." piece, or is not
// a regular file reachable that way.
template <class Body>
auto open(const std::filesystem::path& beneath, const std::filesystem::path& file, Body&& body)
    -> std::invoke_result_t<Body&, const Opened&> {
    std::invoke_result_t<Body&, const Opened&> result{};
    detail::withOpenedBeneath(beneath, file, [&](const Opened& opened) { result = body(opened); });
    return result;
}

}  // namespace nuvik::host::BoundedFile
