#include "Process/AgentProcessFinder.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Agents/GeminiParsers.hpp"
#include "Process/ProcStat.hpp"

namespace nuvik::host::AgentProcessFinder {

namespace {

constexpr std::array<std::string_view, 13> shells{"login", "zsh", "-zsh", "bash", "-bash", "sh",   "-sh",
                                                  "fish",  "-fish", "nu", "-nu",   "dash", "-dash"};

// The deepest shell level descended; one more shell is returned as the job.
constexpr int maxShellDepth = 7;

// Splits at U+0020 into at most `limit` pieces, empty pieces dropped; the last
// piece keeps the rest of the line after the single space that ends the one
// before it.
std::vector<std::string_view> spaceSplit(std::string_view line, std::size_t limit) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < line.size() && pieces.size() + 1 < limit) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) pieces.push_back(line.substr(start, i - start));
    }
    if (pieces.size() + 1 == limit) {
        // Skip the spaces only up to the next piece: the rest stays whole.
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size()) pieces.push_back(line.substr(i));
    }
    return pieces;
}

std::string_view lastPathComponent(std::string_view path) {
    if (path.empty()) return path;
    std::string_view trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed.empty()) return "/";
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// A JavaScript runtime's script: the first argument after the runtime.
std::optional<AgentKind> scriptAgent(std::string_view line) {
    const auto pieces = spaceSplit(line, 3);
    if (pieces.size() < 2) return std::nullopt;
    const std::string_view script = pieces[1];
    const std::string_view name = lastPathComponent(script);
    if (name == "claude") return AgentKind::claude;
    if (script.find("@anthropic-ai/claude-code") != std::string_view::npos) return AgentKind::claude;
    if (name == "codex") return AgentKind::codex;
    if (script.find("@openai/codex") != std::string_view::npos) return AgentKind::codex;
    if (name == "opencode") return AgentKind::opencode;
    return std::nullopt;
}

bool isCodexOrGemini(const ProcessTable::Entry& entry) {
    const auto kind = agent(entry.command);
    return kind == AgentKind::codex || kind == AgentKind::gemini;
}

// The job running under one shell, given its children in ascending pid order.
std::optional<std::int32_t> job(std::int32_t shell, const std::vector<ProcessTable::Entry>& children,
                                const ForegroundTest& foreground) {
    std::vector<const ProcessTable::Entry*> candidates;
    if (std::any_of(children.begin(), children.end(), isCodexOrGemini)) {
        std::vector<std::optional<bool>> answers;
        answers.reserve(children.size());
        for (const auto& child : children)
            answers.push_back(foreground ? foreground(child.pid, shell) : std::nullopt);
        const bool anyDefinite =
            std::any_of(answers.begin(), answers.end(), [](const auto& answer) { return answer.has_value(); });
        for (std::size_t i = 0; i < children.size(); ++i)
            if (!anyDefinite || answers[i] == true) candidates.push_back(&children[i]);
        const auto agents = std::count_if(candidates.begin(), candidates.end(),
                                          [](const auto* entry) { return agent(entry->command).has_value(); });
        // Two agents in the foreground (a pipeline): no single job.
        if (agents >= 2) return std::nullopt;
    } else {
        for (const auto& child : children) candidates.push_back(&child);
    }
    if (candidates.empty()) return std::nullopt;
    for (const auto* candidate : candidates)
        if (agent(candidate->command)) return candidate->pid;
    return candidates.front()->pid;
}

}  // namespace

bool isShell(std::string_view executableName) {
    return std::find(shells.begin(), shells.end(), executableName) != shells.end();
}

bool isVersionName(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    if (static_cast<std::size_t>(length) != name.size()) return false;
    int groups = 1;
    bool digitsInGroup = false;
    std::int32_t index = 0;
    while (index < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c < 0) return false;
        if (c == '.') {
            if (!digitsInGroup || ++groups > 3) return false;
            digitsInGroup = false;
        } else if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
            digitsInGroup = true;
        } else {
            return false;
        }
    }
    return groups == 3 && digitsInGroup;
}

std::string executable(std::string_view commandLine) {
    const auto pieces = spaceSplit(commandLine, 2);
    return std::string(lastPathComponent(pieces.empty() ? std::string_view{} : pieces.front()));
}

std::optional<AgentKind> agent(std::string_view commandLine) {
    const std::string exe = executable(commandLine);
    if (exe == "claude") return AgentKind::claude;
    if (exe == "codex") return AgentKind::codex;
    if (exe == "opencode") return AgentKind::opencode;
    if (exe == "agy") {
        if (GeminiParsers::isInteractive(commandLine)) return AgentKind::gemini;
        return std::nullopt;
    }
    if (isVersionName(exe)) return AgentKind::claude;
    if (exe == "node" || exe == "bun") return scriptAgent(commandLine);
    return std::nullopt;
}

AgentProcessMatch find(std::int32_t root, const ProcessTable& table) { return find(root, table, isInForeground); }

AgentProcessMatch find(std::int32_t root, const ProcessTable& table, const ForegroundTest& foreground) {
    std::int32_t current = root;
    std::int32_t shell = root;
    int depth = 0;
    while (depth <= maxShellDepth) {
        const auto entry = table.entries.find(current);
        if (entry == table.entries.end() || !isShell(executable(entry->second.command))) break;
        const auto next = job(current, table.children(current), foreground);
        if (!next) return AgentProcessMatch{current, std::nullopt, std::nullopt};
        shell = current;
        current = *next;
        ++depth;
    }
    const auto entry = table.entries.find(current);
    if (entry == table.entries.end()) return AgentProcessMatch{shell, std::nullopt, std::nullopt};
    return AgentProcessMatch{shell, current, agent(entry->second.command)};
}

std::optional<bool> isInForeground(std::int32_t pid, std::int32_t expectedParent) {
    if (expectedParent < 0) return std::nullopt;
    const auto stat = ProcStat::read(pid);
    if (!stat || stat->ppid != expectedParent) return std::nullopt;
    if (stat->state == 'T' || stat->state == 't') return false;
    if (stat->ttyNr == 0) return std::nullopt;
    if (stat->tpgid <= 0) return std::nullopt;
    return stat->pgrp == stat->tpgid;
}

}  // namespace nuvik::host::AgentProcessFinder
