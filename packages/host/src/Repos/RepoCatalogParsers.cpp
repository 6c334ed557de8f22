#include "Repos/RepoCatalogParsers.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "Files/JSONLines.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host::RepoCatalogParsers {
namespace {

bool fitsPath(std::string_view path) {
    // A byte count bounds the cluster count from above: count only when needed.
    return path.size() <= maxPathCharacters || text::graphemeCount(path) <= maxPathCharacters;
}

std::string cut(std::string_view text, std::size_t characters) {
    if (text.size() <= characters) return std::string(text);
    return text::prefixGraphemes(text, characters);
}

// Horizontal blanks: ASCII space and tab, and the Unicode space separators.
std::size_t blankAt(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') return 1;
    static constexpr std::array<std::string_view, 17> blanks{
        "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xE1\xA0\x8E"};
    for (auto blank : blanks)
        if (s.substr(i).starts_with(blank)) return blank.size();
    return 0;
}

std::string_view trimBlanks(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        std::size_t n = blankAt(s, 0);
        if (!n) break;
        s.remove_prefix(n);
    }
    for (;;) {
        if (s.empty()) return s;
        bool trimmed = false;
        for (std::size_t width = 1; width <= 3 && width <= s.size(); ++width) {
            std::size_t at = s.size() - width;
            if (blankAt(s, at) == width) {
                s.remove_suffix(width);
                trimmed = true;
                break;
            }
        }
        if (!trimmed) return s;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None for an incomplete or invalid escape, or bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int high = hexValue(s[i + 1]);
        int low = hexValue(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

// Line feed, vertical tab, form feed, carriage return, U+0085, U+2028, U+2029.
std::size_t newlineAt(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    auto rest = s.substr(i);
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

}  // namespace

std::vector<WorktreeEntry> worktrees(std::string_view porcelain) {
    struct Open {
        std::string path;
        std::optional<std::string> branch;
        bool skip = false;
    };
    std::vector<WorktreeEntry> result;
    std::optional<Open> open;
    bool main = true;
    auto close = [&] {
        if (!open) return;
        if (!open->skip && open->path.starts_with('/') && fitsPath(open->path) && result.size() < maxWorktrees) {
            std::optional<std::string> branch;
            if (open->branch) branch = cut(*open->branch, maxPathCharacters);
            result.push_back(WorktreeEntry{open->path, std::move(branch), main});
        }
        main = false;
        open.reset();
    };
    std::size_t start = 0;
    for (;;) {
        auto end = porcelain.find('\n', start);
        std::string_view line = porcelain.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.starts_with("worktree ")) {
            close();
            open = Open{std::string(line.substr(9)), std::nullopt, false};
        } else if (line.starts_with("branch ")) {
            if (open) {
                auto branch = line.substr(7);
                if (branch.starts_with("refs/heads/")) branch.remove_prefix(11);
                open->branch = std::string(branch);
            }
        } else if (line == "bare" || line.starts_with("prunable")) {
            if (open) open->skip = true;
        } else if (line.empty()) {
            close();
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    close();
    return result;
}

std::optional<std::string> claudeCwd(std::string_view head) {
    for (const auto& object : JSONLines::objects(head, maxTranscriptLineBytes)) {
        if (object.empty()) continue;
        auto found = object.find("cwd");
        if (found == object.end() || !found->is_string()) continue;
        const auto& cwd = found->get_ref<const std::string&>();
        if (cwd.starts_with('/') && fitsPath(cwd)) return cwd;
    }
    return std::nullopt;
}

std::vector<std::string> supacodeRepos(std::string_view output) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    auto take = [&](std::string_view piece) {
        if (piece.empty()) return;
        auto decoded = percentDecoded(trimBlanks(piece)).value_or(std::string());
        if (decoded.size() >= 2 && decoded.ends_with('/') && text::graphemeCount(decoded) >= 2) decoded.pop_back();
        if (decoded.starts_with('/') && fitsPath(decoded)) paths.push_back(std::move(decoded));
    };
    std::size_t i = 0;
    while (i < output.size()) {
        if (std::size_t n = newlineAt(output, i)) {
            take(output.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    take(output.substr(start));
    return paths;
}

bool isExcluded(std::string_view path, std::string_view home, const std::vector<std::string>& temporary) {
    if (path.size() >= 2 && path.ends_with('/')) path.remove_suffix(1);
    if (path == "/" || path == home) return true;
    for (const auto& prefix : temporary) {
        if (path.starts_with(prefix)) return true;
        if (std::string(path) + "/" == prefix) return true;
    }
    return false;
}

bool isHidden(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start && path[start] == '.') return true;
        start = end + 1;
    }
    return false;
}

std::string name(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string_view component;
    if (trimmed == "/") {
        component = trimmed;
    } else {
        auto slash = trimmed.rfind('/');
        component = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    }
    if (component.empty()) component = path;
    return cut(component, maxPathCharacters);
}

}  // namespace nuvik::host::RepoCatalogParsers
