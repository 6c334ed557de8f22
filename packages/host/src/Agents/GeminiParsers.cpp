#include "Agents/GeminiParsers.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "nuvik/model/SessionModel.hpp"

namespace nuvik::host::GeminiParsers {

namespace {

constexpr std::array<std::string_view, 15> nonInteractiveSubcommands{
    "acp",     "agent",  "agents",     "changelog",      "conversations", "help",   "install", "mcp",
    "mic-serve", "models", "plugin", "plugins", "remote-control", "update", "usage"};
constexpr std::array<std::string_view, 7> nonInteractiveFlags{"-p", "--print", "--prompt", "-h",
                                                               "--help", "-v", "--version"};
constexpr std::array<std::string_view, 15> valueFlags{
    "--add-dir", "--agent",    "--conversation", "-r",          "--resume",        "--effort",
    "--input-format", "--json-schema", "--log-file", "--mode", "--model", "--output-format",
    "--print-timeout", "--project", "--settings"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isWhitespace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isWhitespace(line[i])) ++i;
        if (i > start) result.push_back(line.substr(start, i - start));
    }
    return result;
}

// The last non-empty part between "/" separators.
std::string_view lastComponent(std::string_view word) {
    while (!word.empty() && word.back() == '/') word.remove_suffix(1);
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

void takeValue(CommandFlags& flags, std::string_view name, std::string_view value) {
    if (name == "-r" || name == "--resume" || name == "--conversation") {
        if (!isUUID(value)) return;
        std::string lower(value);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        flags.resumedConversationID = std::move(lower);
    } else if (name == "--model") {
        if (ModelChange::validName(value)) flags.model = std::string(value);
    } else if (name == "--effort") {
        if (ModelChange::validName(value)) flags.effort = std::string(value);
    }
}

}  // namespace

CommandFlags commandFlags(std::string_view commandLine) {
    const auto list = words(commandLine);
    if (list.empty() || lastComponent(list.front()) != "agy") return {};
    CommandFlags flags;
    flags.isInteractive = true;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string_view word = list[i];
        if (word == "-i" || word == "--prompt-interactive" || word.starts_with("-i=") ||
            word.starts_with("--prompt-interactive="))
            return flags;
        if (contains(nonInteractiveFlags, word)) return {};
        if (word.starts_with("--print=") || word.starts_with("--prompt=") || word.starts_with("-p=")) return {};
        if (word.starts_with('-')) {
            const std::size_t equals = word.find('=');
            if (equals != std::string_view::npos && contains(valueFlags, word.substr(0, equals))) {
                takeValue(flags, word.substr(0, equals), word.substr(equals + 1));
                continue;
            }
        }
        if (contains(valueFlags, word)) {
            if (i + 1 < list.size()) takeValue(flags, word, list[i + 1]);
            ++i;
            continue;
        }
        if (!word.starts_with('-') && contains(nonInteractiveSubcommands, word)) return {};
    }
    return flags;
}

bool isInteractive(std::string_view commandLine) { return commandFlags(commandLine).isInteractive; }

}  // namespace nuvik::host::GeminiParsers
