#pragma once
// Checks on socket files, and the sockets of a folder that accept connections.
#include <cstddef>
#include <filesystem>
#include <vector>

namespace nuvik::host {
class DiscoveryCoverage;

namespace UnixSocket {

// The path itself (a final link not followed) is a socket.
bool isSocketFile(const std::filesystem::path& path);
// A socket file that a fresh stream socket connects to right now.
bool isListening(const std::filesystem::path& path);
// The listening sockets among the first 256 names of `directory`, in ascending
// name order, at most `limit`; whatever is dropped or unreadable marks
// `coverage` incomplete (a missing directory is simply empty).
std::vector<std::filesystem::path> listening(const std::filesystem::path& directory, std::size_t limit,
                                             DiscoveryCoverage* coverage = nullptr);

}  // namespace UnixSocket
}  // namespace nuvik::host
