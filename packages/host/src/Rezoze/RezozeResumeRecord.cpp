#include "Rezoze/RezozeResumeRecord.hpp"
#include "Text/TextChecks.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Process/KernelProcess.hpp"
#include "Sources/SourceRegistration.hpp"

namespace nuvik::host {
namespace {


template <class T> std::optional<T> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
        if (text.front() == '-') return std::nullopt;
    }
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isUUIDText(std::string_view text) { return text.size() == 36 && UUID::parse(text).has_value(); }

// Process state from /proc/<pid>/stat (the field after the command name).
std::optional<char> processState(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line[close + 2];
}

void escapeInto(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 0x20 || c > 0x7E) {
            // Record texts are valid UTF-8 (the parse saw to it).
            char digits[16];
            auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c < 0 ? 0xFFFD : c), 16);
            (void)error;
            out += "\\u{";
            out.append(digits, end);
            out += "}";
        } else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
}

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    escapeInto(out, text);
    out += "\"";
    return out;
}

}  // namespace

std::optional<RezozeResumeRecord> RezozeResumeRecord::parse(std::string_view data) {
    if (data.empty() || data.size() > maxBytes || data.back() != '\0') return std::nullopt;
    std::vector<std::string_view> pieces;
    std::string_view rest = data.substr(0, data.size() - 1);
    while (true) {
        const auto nul = rest.find('\0');
        pieces.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    if (pieces.size() < 5 || pieces.size() > 68) return std::nullopt;
    for (auto piece : pieces)
        if (!TextChecks::isPlainText(piece)) return std::nullopt;
    if (!pieces[1].starts_with('/') || !pieces[2].starts_with('/') || !pieces[3].starts_with('/') || pieces[4].empty())
        return std::nullopt;

    std::vector<std::string_view> fields;
    std::string_view header = pieces[0];
    while (!header.empty()) {
        const auto space = header.find(' ');
        if (space != 0) fields.push_back(header.substr(0, space));
        if (space == std::string_view::npos) break;
        header.remove_prefix(space + 1);
    }
    if (fields.size() != 11 || fields[0] != "1") return std::nullopt;
    auto user = decimal<std::uint32_t>(fields[1]);
    auto pid = decimal<std::int32_t>(fields[2]);
    auto birth = decimal<std::uint64_t>(fields[3]);
    auto time = decimal<std::int64_t>(fields[4]);
    std::optional<std::uint64_t> numbers[6];
    for (int i = 0; i < 6; ++i) numbers[i] = decimal<std::uint64_t>(fields[static_cast<std::size_t>(5 + i)]);
    if (!user || !pid || !birth || !time) return std::nullopt;
    for (const auto& number : numbers)
        if (!number) return std::nullopt;
    if (*user != ::geteuid() || *pid < 1) return std::nullopt;

    RezozeResumeRecord record;
    record.digest = TextChecks::sha256Hex(data);
    record.pid = *pid;
    record.birth = *birth;
    record.date = Date(std::chrono::sys_seconds(std::chrono::seconds(*time)));
    record.executable = pieces[1];
    record.cwd = pieces[2];
    record.home = pieces[3];
    for (std::size_t i = 4; i < pieces.size(); ++i) record.argv.emplace_back(pieces[i]);
    record.folderDevice = *numbers[0], record.folderInode = *numbers[1];
    record.binaryDevice = *numbers[2], record.binaryInode = *numbers[3];
    record.socketDevice = *numbers[4], record.socketInode = *numbers[5];
    return record;
}

bool RezozeResumeRecord::ownerIsGone() const {
    auto facts = KernelProcess::facts(pid);
    auto state = processState(pid);
    if (!facts || !state) return ::kill(pid, 0) != 0 && errno == ESRCH;
    const std::uint64_t started = facts->startSeconds * 1'000'000 + facts->startMicros;
    return started != birth || *state == 'Z' || *state == 'X';
}

bool RezozeResumeRecord::pathsMatch() const {
    struct stat folder {}, program {};
    if (::lstat(cwd.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
    if (folder.st_dev != folderDevice || folder.st_ino != folderInode) return false;
    if (::lstat(executable.c_str(), &program) != 0 || !S_ISREG(program.st_mode)) return false;
    if (program.st_dev != binaryDevice || program.st_ino != binaryInode) return false;
    if ((program.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) != 0) return false;
    if (program.st_uid != ::geteuid() && program.st_uid != 0) return false;
    return ::access(executable.c_str(), X_OK) == 0;
}

bool RezozeResumeRecord::matchesExecutable(const std::string& path) const {
    if (!path.starts_with('/') || argv.empty()) return false;
    auto real = realPath(path);
    if (!real || *real != executable) return false;
    return argv.front() == path || lastComponent(path) == argv.front();
}

std::string RezozeResumeRecord::preview() const {
    std::string joined;
    for (const auto& argument : argv) {
        if (!joined.empty()) joined += ' ';
        joined += quotedText(argument);
    }
    if (!argv.empty() && argv.front() == executable) return joined;
    return quotedText(executable) + " \u00B7 argv " + joined;
}

namespace RezozeResumeRules {

Locate installedAgents(Environment environment) {
    return [environment = std::move(environment)](ResumeAgent agent) -> std::optional<std::string> {
        std::vector<std::filesystem::path> directories;
        if (auto path = environment.find("PATH"); path != environment.end()) {
            std::string_view rest = path->second;
            while (true) {
                const auto colon = rest.find(':');
                auto piece = rest.substr(0, colon);
                if (piece.starts_with('/')) directories.emplace_back(std::string(piece));
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
        std::filesystem::path home;
        if (auto found = environment.find("HOME"); found != environment.end()) home = found->second;
        for (auto& directory : ExecutableLocator::defaultDirectories(home)) directories.push_back(directory);
        auto found = ExecutableLocator::find(agent == ResumeAgent::claude ? "claude" : "codex", directories);
        if (!found) return std::nullopt;
        return found->string();
    };
}

bool allows(const RezozeResumeRule& rule, const RezozeResumeRecord& record, const Locate& locate) {
    if (rule.folder && *rule.folder != record.cwd) return false;
    if (rule.executable) {
        if (!rule.arguments || !record.matchesExecutable(*rule.executable)) return false;
        const auto& wanted = *rule.arguments;
        if (wanted.size() + 1 != record.argv.size()) return false;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& actual = record.argv[i + 1];
            if (wanted[i] == "{uuid}" ? !isUUIDText(actual) : wanted[i] != actual) return false;
        }
        return true;
    }
    if (rule.arguments || !rule.folder) return false;
    if (record.argv.size() != 3 || !isUUIDText(record.argv[2])) return false;
    for (auto agent : {ResumeAgent::claude, ResumeAgent::codex}) {
        auto path = locate ? locate(agent) : std::nullopt;
        if (!path || !path->starts_with('/')) continue;
        auto real = realPath(*path);
        if (!real || *real != record.executable) continue;
        if (record.argv[0] != *path && record.argv[0] != lastComponent(*path)) continue;
        if (record.argv[1] == (agent == ResumeAgent::claude ? "--resume" : "resume")) return true;
    }
    return false;
}

}  // namespace RezozeResumeRules
}  // namespace nuvik::host
