#include "Rezoze/RezozeHookResume.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Claude/ClaudeParsers.hpp"
#include "Codex/CodexEnricher.hpp"
#include "Codex/CodexParsers.hpp"
#include "Files/JSONLines.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Process/KernelProcess.hpp"
#include "Rezoze/RezozeDirectory.hpp"
#include "Sources/SourceRegistration.hpp"
#include "Text/TextChecks.hpp"

namespace nuvik::host::RezozeHookResume {
namespace {


std::string base64(std::string_view text) {
    return Base64::encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string lowercaseUUID(const UUID& id) {
    std::string text = id.uuidString();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}


bool digits(std::string_view text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY/MM/DD/rollout-<letters, digits, hyphens>.jsonl", as a whole.
bool isRolloutPath(std::string_view rest) {
    if (rest.size() < 11 || !digits(rest.substr(0, 4), 4) || rest[4] != '/' || !digits(rest.substr(5, 2), 2) ||
        rest[7] != '/' || !digits(rest.substr(8, 2), 2) || rest[10] != '/')
        return false;
    std::string_view file = rest.substr(11);
    if (!file.starts_with("rollout-") || !file.ends_with(".jsonl")) return false;
    std::string_view middle = file.substr(8, file.size() - 8 - 6);
    if (middle.empty()) return false;
    return std::all_of(middle.begin(), middle.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// At most `limit` bytes from the start of a regular file of the user,
// reached without any link.
std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    FileDescriptor file(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
    if (!file.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
    std::string bytes;
    std::vector<char> buffer(65'536);
    while (bytes.size() < limit) {
        const ssize_t n = ::read(file.get(), buffer.data(), std::min(buffer.size(), limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

std::optional<std::string> processExecutable(std::int32_t pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    std::string path(target, static_cast<std::size_t>(n));
    if (!path.starts_with('/')) return std::nullopt;
    return path;
}

const std::string* variable(const Environment& environment, const char* name) {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : &found->second;
}

}  // namespace

std::string report(std::int32_t pid, std::int64_t time, std::string_view token, std::string_view cwd,
                   const std::optional<std::vector<std::string>>& argv) {
    std::string body = "pid=" + std::to_string(pid) + ":time=" + std::to_string(time) + ":";
    if (argv) {
        body += "argv=";
        for (std::size_t i = 0; i < argv->size(); ++i) {
            if (i > 0) body += ",";
            body += base64((*argv)[i]);
        }
        body += ":cwd=" + base64(cwd);
    } else {
        body += "clear=1";
    }
    std::string signed_ = body + ":";
    signed_.append(token);
    return body + ":mac=" + TextChecks::sha256Hex(signed_);
}

std::optional<std::vector<std::string>> arguments(std::string_view agent, const std::string& executable,
                                                  const UUID& session) {
    if (agent == "claude") return std::vector<std::string>{executable, "--resume", lowercaseUUID(session)};
    if (agent == "codex") return std::vector<std::string>{executable, "resume", lowercaseUUID(session)};
    return std::nullopt;
}

bool transcriptMatches(std::string_view agent, const std::string& home, const std::string& cwd, const UUID& session,
                       const std::optional<std::string>& path) {
    if (!path || path->size() > 4'095) return false;
    const std::string id = lowercaseUUID(session);
    if (agent == "claude") {
        if (*path != home + "/.claude/projects/" + ClaudeParsers::projectSlug(cwd) + "/" + id + ".jsonl") return false;
    } else if (agent == "codex") {
        const std::string prefix = home + "/.codex/sessions/";
        if (!path->starts_with(prefix) || !isRolloutPath(std::string_view(*path).substr(prefix.size()))) return false;
        auto thread = CodexParsers::threadID(*path);
        if (!thread || *thread != id) return false;
    } else {
        return false;
    }
    auto bytes = readOwnFile(*path, transcriptReadBytes);
    if (!bytes) return false;
    if (agent == "claude") {
        for (const auto& object : JSONLines::objects(*bytes, transcriptReadBytes)) {
            auto sessionId = object.find("sessionId");
            auto where = object.find("cwd");
            auto sidechain = object.find("isSidechain");
            if (sessionId == object.end() || !sessionId->is_string() || sessionId->get<std::string>() != id) continue;
            if (where == object.end() || !where->is_string() || where->get<std::string>() != cwd) continue;
            if (sidechain != object.end() && sidechain->is_boolean() && sidechain->get<bool>()) continue;
            return true;
        }
        return false;
    }
    const auto newline = bytes->find('\n');
    if (newline == std::string::npos) return false;
    return CodexEnricher::isRootRollout(std::string_view(*bytes).substr(0, newline), session, cwd, false);
}

std::optional<std::string> sessionReport(const Owner& owner, std::string_view event, const JSONValue& payload,
                                         const std::string& home, std::string_view token) {
    const JSONValue* cwdValue = payload["cwd"];
    auto cwd = cwdValue ? cwdValue->stringValue() : std::nullopt;
    if (!cwd || !cwd->starts_with('/') || cwd->size() > 1'023 || !TextChecks::isPlainText(*cwd) ||
        !TextChecks::isPlainText(owner.executable))
        return std::nullopt;
    const JSONValue* sessionValue = payload["session_id"];
    auto sessionText = sessionValue ? sessionValue->stringValue() : std::nullopt;
    auto session = sessionText ? UUID::parse(*sessionText) : std::nullopt;
    if (!session) return std::nullopt;
    auto argv = arguments(owner.agent, owner.executable, *session);
    if (!argv) return std::nullopt;
    if (event != "SessionStart") {
        const JSONValue* pathValue = payload["transcript_path"];
        if (!transcriptMatches(owner.agent, home, *cwd, *session, pathValue ? pathValue->stringValue() : std::nullopt))
            return std::nullopt;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return report(owner.pid, static_cast<std::int64_t>(now.count()), token, *cwd, argv);
}

std::optional<std::int32_t> ancestor(const std::string& executable) {
    char resolved[PATH_MAX];
    if (::realpath(executable.c_str(), resolved) == nullptr) return std::nullopt;
    const std::string wanted(resolved);
    std::int32_t pid = static_cast<std::int32_t>(::getppid());
    for (int step = 0; step < ancestorSteps; ++step) {
        if (pid <= 1) return std::nullopt;
        auto facts = KernelProcess::facts(pid);
        struct stat info {};
        if (!facts || ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
        if (info.st_uid != ::geteuid()) return std::nullopt;
        if (processExecutable(pid) == wanted) return pid;
        pid = facts->parent;
    }
    return std::nullopt;
}

void send(std::string_view datagram, const std::string& socketPath) {
    if (datagram.size() > maxDatagramBytes || socketPath.size() > maxSocketPathBytes) return;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    ::sendto(socket.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

void capture(std::string_view agent, std::string_view event, std::string_view body, const Environment& environment) {
    const std::string* pane = variable(environment, "NUVIK_REZOZE_PANE");
    const std::string* token = variable(environment, "OSC7577_TOKEN");
    if (!pane || !token || token->size() != 32) return;
    if (agent != "claude" && agent != "codex") return;
    const std::string* initialHome = variable(environment, "NUVIK_REZOZE_INITIAL_HOME");
    const std::string* home = variable(environment, "HOME");
    if (!initialHome || !home || *initialHome != *home) return;
    if (variable(environment, agent == "claude" ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME")) return;
    if (event != "SessionStart" && event != "UserPromptSubmit" && event != "Stop") return;
    auto payload = JSONValue::decode(body);
    if (!payload || !payload->objectValue()) return;
    const JSONValue* name = (*payload)["hook_event_name"];
    if (!name || name->stringValue() != std::optional<std::string>(std::string(event))) return;
    if ((*payload)["agent_id"] || (*payload)["parent_session_id"]) return;
    const std::string program(agent);
    auto executable = ExecutableLocator::find(program, ExecutableLocator::defaultDirectories(*home));
    if (!executable) return;
    auto pid = ancestor(executable->string());
    if (!pid) return;
    if (!RezozeDirectory(*pane).openRoot()) return;
    auto datagram = sessionReport({program, executable->string(), *pid}, event, *payload, *initialHome, *token);
    if (!datagram) return;
    send(*datagram, *pane + "/resume.sock");
}

}  // namespace nuvik::host::RezozeHookResume
