#include "Resume/ProcessRecord.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

namespace nuvik::keeper::resume {
namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 65536) break;
    }
    ::close(fd);
    return text;
}

template <typename T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Seconds since the epoch at boot, from /proc/stat.
std::optional<std::uint64_t> bootTime() {
    auto text = readSmallFile("/proc/stat");
    if (!text) return std::nullopt;
    const auto at = text->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + 7;
    const auto to = text->find('\n', from);
    return number<std::uint64_t>(std::string_view(*text).substr(from, to - from));
}

}  // namespace

std::optional<ProcessRecord> readProcess(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string base = "/proc/" + std::to_string(pid) + "/";
    auto stat = readSmallFile(base + "stat");
    auto status = readSmallFile(base + "status");
    if (!stat || !status) return std::nullopt;
    // The command name may hold blanks and ')': fields count from the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;  // fields[0] is field 3
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        if (j > i) fields.push_back(rest.substr(i, j - i));
        i = j;
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    ProcessRecord record;
    record.state = fields[0][0];
    auto group = number<pid_t>(fields[2]);
    auto session = number<pid_t>(fields[3]);
    auto ticks = number<std::uint64_t>(fields[19]);
    auto boot = bootTime();
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (!group || !session || !ticks || !boot || hertz <= 0) return std::nullopt;
    record.processGroup = *group;
    record.session = *session;
    record.birthMicros = *boot * 1000000u + *ticks * 1000000u / static_cast<std::uint64_t>(hertz);

    const auto uid = status->find("\nUid:");
    if (uid == std::string::npos) return std::nullopt;
    std::string_view line = std::string_view(*status).substr(uid + 5);
    line = line.substr(0, line.find('\n'));
    std::vector<std::string_view> ids;
    for (std::size_t k = 0; k < line.size();) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
        std::size_t e = k;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
        if (e > k) ids.push_back(line.substr(k, e - k));
        k = e;
    }
    if (ids.size() < 2) return std::nullopt;
    auto real = number<uid_t>(ids[0]);
    auto effective = number<uid_t>(ids[1]);
    if (!real || !effective) return std::nullopt;
    record.realUser = *real;
    record.effectiveUser = *effective;
    return record;
}

std::optional<std::string> processLink(pid_t pid, const char* link, std::size_t limit) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + link;
    std::vector<char> buffer(limit + 1);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) > limit) return std::nullopt;
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (target.empty() || target[0] != '/' || target.ends_with(" (deleted)")) return std::nullopt;
    return target;
}

}  // namespace nuvik::keeper::resume
