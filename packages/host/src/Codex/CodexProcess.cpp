#include "Codex/CodexProcess.hpp"

#include <vector>

#include "Codex/CodexParsers.hpp"
#include "Process/AgentProcessFinder.hpp"

namespace nuvik::host {

namespace {

std::string_view lastComponent(std::string_view word) {
    const auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<std::string> CodexProcess::resumeID(const std::optional<std::string>& commandLine) {
    if (!commandLine) return std::nullopt;
    std::vector<std::string_view> words;
    std::string_view rest = *commandLine;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto word = rest.substr(0, space);
        if (!word.empty()) words.push_back(word);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    std::size_t at = 0;
    if (!words.empty() && (lastComponent(words[0]) == "node" || lastComponent(words[0]) == "bun")) ++at;
    if (at >= words.size() || AgentProcessFinder::agent(*commandLine) != AgentKind::codex) return std::nullopt;
    const auto program = lastComponent(words[at]);
    if (program != "codex" && program != "codex.js") return std::nullopt;
    ++at;
    if (at < words.size() && words[at] == "--no-daemon") ++at;
    if (at >= words.size() || words[at] != "resume") return std::nullopt;
    ++at;
    if (at >= words.size()) return std::nullopt;
    const auto uuid = UUID::parse(words[at]);
    if (!uuid) return std::nullopt;
    return lowercased(uuid->uuidString());
}

std::optional<std::set<std::string>> CodexProcess::claimedThreads(const std::set<std::string>* writablePaths) const {
    if (writablePaths) {
        std::set<std::string> claims;
        for (const auto& path : *writablePaths)
            if (auto id = CodexParsers::threadID(path)) claims.insert(std::move(*id));
        return claims;
    }
    if (resumedThreadID) return std::set<std::string>{*resumedThreadID};
    return std::nullopt;
}

}  // namespace nuvik::host
