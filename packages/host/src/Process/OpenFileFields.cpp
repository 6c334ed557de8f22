#include "Process/OpenFileFields.hpp"

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace nuvik::host::OpenFileFields {

std::optional<std::string> accessMode(const std::filesystem::path& fdinfo) {
    // Kernel files report no size: read until the end, within a small budget.
    const int descriptor = ::open(fdinfo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (content.size() < 65'536) {
        const auto count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    std::string_view rest = content;
    while (!rest.empty()) {
        const auto lineFeed = rest.find('\n');
        auto line = rest.substr(0, lineFeed);
        rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
        if (!line.starts_with("flags:")) continue;
        line.remove_prefix(6);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        unsigned long flags = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), flags, 8);
        if (error != std::errc()) return std::nullopt;
        switch (flags & O_ACCMODE) {
        case O_RDONLY: return "r";
        case O_WRONLY: return "w";
        case O_RDWR: return "u";
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

void append(std::string& out, char tag, std::string_view value) {
    out += tag;
    out += value;
    out += '\0';
}

}  // namespace nuvik::host::OpenFileFields
