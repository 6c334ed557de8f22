#pragma once
// The one place that turns a path into a Unix socket address.
#include <cstddef>
#include <filesystem>

namespace nuvik::host::PlatformSocket {

// Longest socket path, in bytes, that is ever connected or bound.
inline constexpr std::size_t maximumPathBytes = 103;

// connect(2) on `descriptor`; -1 without any system call when the path is
// longer than `maximumPathBytes` or holds a zero byte.
int connectUnix(int descriptor, const std::filesystem::path& path);
// bind(2), with the same path rule.
int bindUnix(int descriptor, const std::filesystem::path& path);

}  // namespace nuvik::host::PlatformSocket
