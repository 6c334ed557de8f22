#include "Codex/CodexTerminalProcess.hpp"

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Process/OpenFileFields.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::CodexTerminalProcess {

namespace {

using OpenFileFields::accessMode;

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


// One process's descriptors in the field form; nothing when they cannot be listed.
std::optional<std::string> listing(std::int32_t pid, const std::filesystem::path& procRoot) {
    const auto process = procRoot / std::to_string(pid);
    std::error_code error;
    std::filesystem::directory_iterator descriptors(process / "fd", error);
    if (error) return std::nullopt;
    std::string out;
    OpenFileFields::append(out, 'p', std::to_string(pid));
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
        OpenFileFields::append(out, 'f', number);
        OpenFileFields::append(out, 't', regular ? "REG" : "OTHER");
        if (access) OpenFileFields::append(out, 'a', *access);
        OpenFileFields::append(out, 'n', target.string());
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
