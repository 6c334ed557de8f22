#include "Codex/CodexTerminalProcess.hpp"

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::CodexTerminalProcess {

namespace {

std::optional<std::int32_t> decimal(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isRolloutName(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return path.ends_with(".jsonl") && name.starts_with("rollout-");
}

// "r", "w" or "u" from the descriptor's open flags in its fdinfo.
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

void appendField(std::string& out, char tag, std::string_view value) {
    out += tag;
    out += value;
    out += '\0';
}

// One process's descriptors in the field form; nothing when they cannot be listed.
std::optional<std::string> listing(std::int32_t pid, const std::filesystem::path& procRoot) {
    const auto process = procRoot / std::to_string(pid);
    std::error_code error;
    std::filesystem::directory_iterator descriptors(process / "fd", error);
    if (error) return std::nullopt;
    std::string out;
    appendField(out, 'p', std::to_string(pid));
    for (; descriptors != std::filesystem::directory_iterator(); descriptors.increment(error)) {
        if (error) break;
        const auto number = descriptors->path().filename().string();
        if (!decimal(number)) continue;
        std::filesystem::path target = std::filesystem::read_symlink(descriptors->path(), error);
        if (error) {
            error.clear();
            continue;
        }
        struct ::stat status {};
        // The link itself resolves to the open file, even when its name no longer does.
        const bool regular = ::stat(descriptors->path().c_str(), &status) == 0 && S_ISREG(status.st_mode);
        const auto access = accessMode(process / "fdinfo" / number);
        appendField(out, 'f', number);
        appendField(out, 't', regular ? "REG" : "OTHER");
        if (access) appendField(out, 'a', *access);
        appendField(out, 'n', target.string());
    }
    return out;
}

}  // namespace

std::optional<WritablePaths> writableRollouts(const std::vector<std::int32_t>& pids,
                                              const std::filesystem::path& procRoot) {
    std::error_code error;
    if (!std::filesystem::is_directory(procRoot, error)) return std::nullopt;
    std::string fields;
    for (const auto pid : pids) {
        if (pid <= 0) continue;
        // A process that exited or whose table is closed to us says nothing
        // about the others.
        if (auto one = listing(pid, procRoot)) fields += *one;
    }
    return paths(fields);
}

WritablePaths paths(std::string_view fields) {
    WritablePaths result;
    std::optional<std::int32_t> pid;
    bool isRegular = false;
    bool isWritable = false;
    while (!fields.empty()) {
        const auto nul = fields.find('\0');
        auto piece = fields.substr(0, nul);
        fields.remove_prefix(nul == std::string_view::npos ? fields.size() : nul + 1);
        while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
        if (piece.empty()) continue;
        const char tag = piece.front();
        const auto value = piece.substr(1);
        if (!nuvik::text::isValidUTF8(value)) continue;
        switch (tag) {
        case 'p': pid = decimal(value); break;
        case 'f':
            isRegular = false;
            isWritable = false;
            break;
        case 'a': isWritable = value == "u" || value == "w"; break;
        case 't': isRegular = value == "REG"; break;
        case 'n':
            if (pid && isWritable && isRegular && isRolloutName(value)) result[*pid].insert(std::string(value));
            break;
        default: break;
        }
    }
    return result;
}

}  // namespace nuvik::host::CodexTerminalProcess
