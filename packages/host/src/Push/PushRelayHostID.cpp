#include "Push/PushRelayHostID.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nuvik/push/PushRelay.hpp"
#include "nuvik/text/TextForms.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::Push::PushRelayHostID {
namespace {

// Far more than any id with surrounding blank lines; a larger file is damaged.
constexpr std::size_t maxFileBytes = 64 * 1024;

// The file's bytes, when it is a regular file reached without a symbolic link.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string content;
        char buffer[4096];
        bool failed = false;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || content.size() + static_cast<std::size_t>(n) > maxFileBytes) {
                failed = true;
                break;
            }
            if (n == 0) break;
            content.append(buffer, static_cast<std::size_t>(n));
        }
        if (!failed) bytes = std::move(content);
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<std::string> read(const std::filesystem::path& directory) {
    auto bytes = readFile(directory / fileName);
    if (!bytes || !text::isValidUTF8(*bytes)) return std::nullopt;
    std::string id = text::trimmedWhiteSpace(*bytes);
    if (!PushRelaySignature::isHostID(id)) return std::nullopt;
    return id;
}

std::expected<std::string, SecureFileError> load(const std::filesystem::path& directory) {
    if (auto id = read(directory)) return *id;
    std::string id = PushRelaySignature::newHostID();
    if (auto made = SecureFile::ensureDirectory(directory); !made) return std::unexpected(made.error());
    if (auto written = SecureFile::write(id, directory / fileName); !written) return std::unexpected(written.error());
    return id;
}

}  // namespace nuvik::host::Push::PushRelayHostID
