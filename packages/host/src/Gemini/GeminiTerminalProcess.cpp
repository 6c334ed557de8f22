#include "Gemini/GeminiTerminalProcess.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agents/GeminiParsers.hpp"
#include "Process/OpenFileFields.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::GeminiTerminalProcess {

namespace {

using OpenFileFields::accessMode;

std::optional<std::int32_t> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> lowerUUID(std::string_view text) {
    if (!UUID::parse(text)) return std::nullopt;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::optional<std::string> presenceLockID(std::string_view rel) {
    constexpr std::string_view prefix = "presence/";
    constexpr std::string_view suffix = ".lock";
    if (!rel.starts_with(prefix) || !rel.ends_with(suffix) || rel.size() < prefix.size() + suffix.size())
        return std::nullopt;
    const auto middle = rel.substr(prefix.size(), rel.size() - prefix.size() - suffix.size());
    if (middle.find('/') != std::string_view::npos) return std::nullopt;
    return lowerUUID(middle);
}

std::optional<std::string> fallbackConversationID(std::string_view rel, bool writable, std::string_view fileType) {
    constexpr std::string_view conversations = "conversations/";
    constexpr std::string_view pb = ".pb";
    if (writable && fileType == "REG" && rel.starts_with(conversations) && rel.ends_with(pb) &&
        rel.size() >= conversations.size() + pb.size()) {
        const auto middle = rel.substr(conversations.size(), rel.size() - conversations.size() - pb.size());
        if (middle.find('/') == std::string_view::npos)
            if (auto id = lowerUUID(middle)) return id;
    }
    constexpr std::string_view brain = "brain/";
    if (!rel.starts_with(brain)) return std::nullopt;
    std::string_view rest = rel.substr(brain.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return lowerUUID(rest.substr(0, rest.find('/')));
}

std::vector<std::string> basePrefixes(const std::filesystem::path& base) {
    const std::string written = GeminiParsers::normalizePath(base.string()) + "/";
    std::vector<std::string> prefixes{written};
    char resolved[PATH_MAX];
    if (::realpath(base.c_str(), resolved)) {
        const std::string real = GeminiParsers::normalizePath(resolved) + "/";
        if (real != written) prefixes.push_back(real);
    }
    return prefixes;
}


enum class Listed { ok, gone, refused };

// One process's numbered descriptors in the field form.
Listed listing(std::int32_t pid, const std::filesystem::path& procRoot, std::string& out) {
    const std::string process = (procRoot / std::to_string(pid)).string();
    const std::string fdDirectory = process + "/fd";
    DIR* directory = ::opendir(fdDirectory.c_str());
    if (!directory) return errno == ENOENT || errno == ESRCH ? Listed::gone : Listed::refused;
    OpenFileFields::append(out, 'p', std::to_string(pid));
    while (const dirent* item = ::readdir(directory)) {
        const std::string_view number = item->d_name;
        if (!decimal(number)) continue;
        const std::string link = fdDirectory + "/" + std::string(number);
        char target[PATH_MAX];
        const auto length = ::readlink(link.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) continue;
        struct ::stat status {};
        // The link resolves to the open file itself, even when its name no longer does.
        std::string_view type = "UNKNOWN";
        if (::stat(link.c_str(), &status) == 0) type = S_ISREG(status.st_mode) ? "REG" : S_ISDIR(status.st_mode) ? "DIR" : "OTHER";
        OpenFileFields::append(out, 'f', number);
        OpenFileFields::append(out, 't', type);
        if (auto access = accessMode(process + "/fdinfo/" + std::string(number)))
            OpenFileFields::append(out, 'a', *access);
        OpenFileFields::append(out, 'n', std::string_view(target, static_cast<std::size_t>(length)));
    }
    ::closedir(directory);
    return Listed::ok;
}

}  // namespace

Lookup openConversationIDsWithStatus(const std::vector<std::int32_t>& pids, const std::filesystem::path& baseDirectory,
                                     const std::filesystem::path& procRoot) {
    Lookup result;
    if (pids.empty()) return result;
    struct ::stat root {};
    if (::stat(procRoot.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
        result.isComplete = false;
        return result;
    }
    std::string fields;
    for (const auto pid : pids) {
        if (pid <= 0) continue;
        if (listing(pid, procRoot, fields) == Listed::refused) result.isComplete = false;
    }
    result.ids = parseOpenConversationIDs(fields, baseDirectory);
    return result;
}

OpenConversations parseOpenConversationIDs(std::string_view fields, const std::filesystem::path& baseDirectory) {
    const auto prefixes = basePrefixes(baseDirectory);
    OpenConversations presence;
    OpenConversations fallback;
    std::optional<std::int32_t> pid;
    bool writable = false;
    std::string fileType;
    while (!fields.empty()) {
        const auto nul = fields.find('\0');
        auto piece = fields.substr(0, nul);
        fields.remove_prefix(nul == std::string_view::npos ? fields.size() : nul + 1);
        while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
        if (piece.empty()) continue;
        const char tag = piece.front();
        const auto value = piece.substr(1);
        if (!text::isValidUTF8(value)) continue;
        switch (tag) {
        case 'p': pid = decimal(value); break;
        case 'f':
            writable = false;
            fileType.clear();
            break;
        case 'a': writable = value == "u" || value == "w"; break;
        case 't': fileType = std::string(value); break;
        case 'n': {
            if (!pid) break;
            const auto prefix = std::find_if(prefixes.begin(), prefixes.end(),
                                             [value](const std::string& p) { return value.starts_with(p); });
            if (prefix == prefixes.end()) break;
            const auto rel = value.substr(prefix->size());
            if (writable && fileType == "REG") {
                if (auto id = presenceLockID(rel)) {
                    presence[*pid].insert(std::move(*id));
                    break;
                }
            }
            if (auto id = fallbackConversationID(rel, writable, fileType)) fallback[*pid].insert(std::move(*id));
            break;
        }
        default: break;
        }
    }
    for (auto& [owner, ids] : fallback)
        if (!presence.contains(owner)) presence.emplace(owner, std::move(ids));
    return presence;
}

}  // namespace nuvik::host::GeminiTerminalProcess
