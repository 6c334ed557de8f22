#include "Registry/RegistryStateFile.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host::RegistryStateFile {

std::expected<std::string, ReadFailure> read(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return std::unexpected(errno == ENOENT ? ReadFailure::missing : ReadFailure::unreadable);
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxBytes)
        return std::unexpected(ReadFailure::unreadable);

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    for (;;) {
        // The file may have grown since fstat; one byte past the cap tells.
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes) return std::unexpected(ReadFailure::unreadable);
            bytes.resize(std::min(maxBytes + 1, bytes.size() + 4096));
        }
        ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure::unreadable);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > maxBytes) return std::unexpected(ReadFailure::unreadable);
    bytes.resize(filled);
    return bytes;
}

}  // namespace nuvik::host::RegistryStateFile
