#include "Start/ShellStartLauncher.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

namespace {

std::string lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Creates or replaces the file with all of `bytes` and mode 0600, never
// through a symbolic link.
bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

std::expected<ShellStartLauncher, ShellStartLauncher::Failure> ShellStartLauncher::make(
    const AgentLaunch& launch, const std::filesystem::path& parent) {
    const auto directory = parent / (std::string(folderPrefix) + lowered(UUID::random().uuidString()));
    if (::mkdir(directory.c_str(), 0700) != 0)
        return std::unexpected(Failure(std::error_code(errno, std::generic_category())));
    ShellStartLauncher launcher(directory);
    bool written = ::chmod(directory.c_str(), 0700) == 0 && writeFile(directory / "cwd", launch.cwd) &&
                   writeFile(directory / "arg-0", launch.executable);
    for (std::size_t i = 0; written && i < launch.arguments.size(); ++i)
        written = writeFile(directory / ("arg-" + std::to_string(i + 1)), launch.arguments[i]);
    if (written) written = writeFile(directory / scriptName, script);
    if (!written) {
        (void)launcher.cleanup();
        return std::unexpected(Failure(SourceError::commandFailed("Could not prepare the launch arguments")));
    }
    return launcher;
}

std::expected<void, std::error_code> ShellStartLauncher::cleanup() const {
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
    if (error) return std::unexpected(error);
    return {};
}

}  // namespace nuvik::host
