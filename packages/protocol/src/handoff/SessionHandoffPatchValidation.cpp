// The check of a handoff's uncommitted patch: plain text, and headers that
// name only safe paths and regular file modes.
#include <set>

#include "nuvik/handoff/SessionHandoffSafety.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::SessionHandoffSafety {

namespace {

using Error = SessionHandoffValidationError;

const std::set<std::uint32_t> allowedRegularFileModes{0100644, 0100755};

Error binaryPatch() { return Error::binaryContentNotSupported("unified patch"); }

std::optional<std::uint32_t> parseStrictOctalMode(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::vector<std::string_view> spacePieces(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i >= s.size()) break;
        auto end = s.find(' ', i);
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(i, end - i));
        i = end;
    }
    return out;
}

std::optional<std::string_view> patchModeToken(std::string_view line) {
    for (std::string_view prefix : {"new file mode ", "deleted file mode ", "old mode ", "new mode "})
        if (line.starts_with(prefix)) return trimmedSpacesAndTabs(line.substr(prefix.size()));
    if (line.starts_with("index ")) {
        auto p = spacePieces(line);
        if (p.size() > 2) return p[2];
    }
    return std::nullopt;
}

std::string withoutSidePrefix(std::string_view path) {
    if (path.starts_with("a/") || path.starts_with("b/")) path.remove_prefix(2);
    return std::string(path);
}

// Git's escaped forms of special or non-ASCII names are refused, never decoded.
std::expected<std::string, Error> safeUnquoteDiffPath(std::string_view text) {
    bool opens = text.starts_with('"'), closes = text.ends_with('"');
    if (!opens && !closes) return std::string(text);
    if (opens && closes && text.size() >= 2) {
        std::string_view inner = text.substr(1, text.size() - 2);
        if (inner.find('\\') == std::string_view::npos) return std::string(inner);
    }
    return std::unexpected(Error::unsafePath(std::string(text)));
}

std::expected<std::vector<std::string>, Error> parseQuotedDiffGitPair(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        std::string_view token;
        if (text[i] == '"') {
            auto close = text.find('"', i + 1);
            if (close == std::string_view::npos) return std::unexpected(Error::unsafePath(std::string(text)));
            token = text.substr(i, close - i + 1);
            if (token.find('\\') != std::string_view::npos) return std::unexpected(Error::unsafePath(std::string(text)));
            i = close + 1;
            auto unquoted = safeUnquoteDiffPath(token);
            if (!unquoted) return std::unexpected(unquoted.error());
            tokens.push_back(withoutSidePrefix(*unquoted));
        } else {
            auto end = text.find(' ', i);
            if (end == std::string_view::npos) end = text.size();
            token = text.substr(i, end - i);
            i = end;
            tokens.push_back(withoutSidePrefix(token));
        }
    }
    if (tokens.size() != 2) return std::unexpected(Error::unsafePath(std::string(text)));
    return tokens;
}

std::expected<std::vector<std::string>, Error> parseDiffGitHeaderPaths(std::string_view text) {
    if (text.find('"') != std::string_view::npos) return parseQuotedDiffGitPair(text);
    if (auto at = text.find(" b/"); at != std::string_view::npos)
        return std::vector<std::string>{withoutSidePrefix(text.substr(0, at)), withoutSidePrefix(text.substr(at + 1))};
    std::string_view rest = text;
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    auto space = rest.find(' ');
    if (space == std::string_view::npos || space + 1 >= rest.size())
        return std::unexpected(Error::unsafePath(std::string(text)));
    return std::vector<std::string>{withoutSidePrefix(rest.substr(0, space)), withoutSidePrefix(rest.substr(space + 1))};
}

Check validatePatchHeaderLine(std::string_view line) {
    if (line == "GIT binary patch" || line.starts_with("Binary files ")) return std::unexpected(binaryPatch());
    if (auto token = patchModeToken(line)) {
        auto mode = parseStrictOctalMode(*token);
        if (!mode || !allowedRegularFileModes.contains(*mode))
            return std::unexpected(Error::unsafePath("file mode " + std::string(*token)));
    }
    auto paths = patchHeaderPaths(line);
    if (!paths) return std::unexpected(paths.error());
    for (const auto& path : *paths)
        if (!isSafeRelativePath(path)) return std::unexpected(Error::unsafePath(path));
    return {};
}

// Lines still expected on each side of the current hunk; both zero outside one.
struct HunkTracker {
    std::int64_t oldRemaining = 0;
    std::int64_t newRemaining = 0;

    bool inHunk() const { return oldRemaining > 0 || newRemaining > 0; }
    void end() { oldRemaining = newRemaining = 0; }

    static std::optional<std::int64_t> parseDecimal(std::string_view s) {
        // Eighteen digits always fit; longer counts are no hunk header.
        if (s.empty() || s.size() > 18) return std::nullopt;
        std::int64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    }

    static std::optional<std::int64_t> parseCount(std::string_view range) {
        auto comma = range.find(',');
        if (!parseDecimal(range.substr(0, comma))) return std::nullopt;
        if (comma == std::string_view::npos) return 1;
        return parseDecimal(range.substr(comma + 1));
    }

    bool startHunkIfHeader(std::string_view line) {
        if (!line.starts_with("@@ -")) return false;
        auto close = line.find(" @@", 3);
        if (close == std::string_view::npos) return false;
        auto p = spacePieces(line.substr(3, close - 3));
        if (p.size() != 2 || !p[0].starts_with('-') || !p[1].starts_with('+')) return false;
        auto oldCount = parseCount(p[0].substr(1));
        auto newCount = parseCount(p[1].substr(1));
        if (!oldCount || !newCount) return false;
        oldRemaining = *oldCount;
        newRemaining = *newCount;
        return true;
    }
};

}  // namespace

std::expected<std::vector<std::string>, SessionHandoffValidationError> patchHeaderPaths(std::string_view line) {
    if (line.starts_with("diff --git ")) return parseDiffGitHeaderPaths(line.substr(11));
    if (line.starts_with("--- ") || line.starts_with("+++ ")) {
        std::string_view rest = line.substr(4);
        std::string_view piece;
        std::size_t i = 0;
        while (i <= rest.size()) {
            auto tab = rest.find('\t', i);
            auto candidate = rest.substr(i, tab == std::string_view::npos ? std::string_view::npos : tab - i);
            if (!candidate.empty()) {
                piece = candidate;
                break;
            }
            if (tab == std::string_view::npos) break;
            i = tab + 1;
        }
        if (piece == "/dev/null") return std::vector<std::string>{};
        auto unquoted = safeUnquoteDiffPath(piece);
        if (!unquoted) return std::unexpected(unquoted.error());
        return std::vector<std::string>{withoutSidePrefix(*unquoted)};
    }
    for (std::string_view prefix : {"rename from ", "rename to ", "copy from ", "copy to "}) {
        if (line.starts_with(prefix)) {
            auto unquoted = safeUnquoteDiffPath(line.substr(prefix.size()));
            if (!unquoted) return std::unexpected(unquoted.error());
            return std::vector<std::string>{*unquoted};
        }
    }
    return std::vector<std::string>{};
}

Check validateUnifiedPatch(std::span<const std::uint8_t> patch) {
    std::string_view text(reinterpret_cast<const char*>(patch.data()), patch.size());
    if (looksBinary(patch) || !text::isValidUTF8(text)) return std::unexpected(binaryPatch());

    // Split at every line feed, as git apply does: a carriage return stays on
    // its line, so a header ending in CRLF is judged (and refused), never
    // merged into the content line before it.
    HunkTracker hunk;
    std::size_t start = 0;
    while (true) {
        auto lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);

        if (line.starts_with("diff --git ")) {
            hunk.end();
            if (auto r = validatePatchHeaderLine(line); !r) return r;
        } else {
            bool consumed = false;
            if (hunk.inHunk()) {
                consumed = true;
                if (line.empty() || line[0] == ' ') {
                    if (hunk.oldRemaining > 0) --hunk.oldRemaining;
                    if (hunk.newRemaining > 0) --hunk.newRemaining;
                } else if (line[0] == '-' && hunk.oldRemaining > 0) {
                    --hunk.oldRemaining;
                } else if (line[0] == '+' && hunk.newRemaining > 0) {
                    --hunk.newRemaining;
                } else if (line[0] == '\\') {
                } else {
                    hunk.end();
                    consumed = false;
                }
            }
            if (!consumed && !hunk.startHunkIfHeader(line))
                if (auto r = validatePatchHeaderLine(line); !r) return r;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return {};
}

}  // namespace nuvik::SessionHandoffSafety
