#include "nuvik/handoff/SessionHandoffSafety.hpp"

#include <fmt/format.h>

#include "nuvik/text/UnicodeText.hpp"

namespace nuvik {

namespace {

std::string shown(std::string_view path) {
    if (text::graphemeCount(path) <= 80) return std::string(path);
    return text::prefixGraphemes(path, 79) + "\u2026";
}

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string SessionHandoffValidationError::message() const {
    using E = SessionHandoffValidationError;
    return std::visit(
        Overloaded{
            [](const E::UnsupportedVersion& e) { return fmt::format("Unsupported handoff protocol version ({}).", e.version); },
            [](const E::InvalidSummaryField& e) {
                return fmt::format("Handoff summary field {} is invalid or exceeds safety bounds.", e.name);
            },
            [](const E::BundleTooLarge& e) {
                return fmt::format("Git bundle ({} bytes) exceeds the {}-byte handoff limit.", e.actual, e.limit);
            },
            [](const E::PatchTooLarge& e) {
                return fmt::format("Uncommitted changes ({} bytes) exceed the {}-byte handoff limit.", e.actual, e.limit);
            },
            [](const E::TooManyUntrackedFiles& e) {
                return fmt::format("Too many untracked files ({}); handoff supports at most {}.", e.actual, e.limit);
            },
            [](const E::UntrackedFileTooLarge& e) {
                return fmt::format("Untracked file {} ({} bytes) exceeds the {}-byte limit.", shown(e.path), e.actual, e.limit);
            },
            [](const E::UnsafePath& e) { return fmt::format("Refused unsafe path in handoff payload: {}.", shown(e.path)); },
            [](const E::BinaryContentNotSupported& e) {
                return fmt::format("Binary or non-UTF-8 uncommitted content is not supported in handoff ({}).", shown(e.path));
            },
            [](const E::NoteTooLong& e) { return fmt::format("Handoff note exceeds the {}-character limit.", e.limit); },
            [](const E::DuplicateUntrackedPath& e) {
                return fmt::format("Duplicate untracked file path in handoff payload: {}.", shown(e.path));
            },
            [](E::Plain p) -> std::string {
                switch (p) {
                case E::Plain::missingExportTarget: return "Specify either a session ID or a worktree path to export.";
                case E::Plain::invalidRepoPath:
                    return "Target repository path must be an absolute path without traversal segments.";
                case E::Plain::invalidBranchName:
                    return "Handoff branch names must start with handoff/ and contain only safe ref characters.";
                case E::Plain::invalidBundleRef: return "Handoff bundle reference is invalid.";
                case E::Plain::invalidCommitSHA: return "Handoff commit hash is invalid.";
                case E::Plain::emptyBundle: return "Handoff bundle is empty.";
                }
                return "Handoff bundle reference is invalid.";
            },
        },
        reason);
}

namespace SessionHandoffSafety {

namespace {

constexpr std::size_t maxPathBytes = static_cast<std::size_t>(SessionHandoffLimits::maxPathCharacters);

// Splits at every "/", keeping empty pieces.
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool containsForbiddenPair(std::string_view name) {
    return name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
           name.find("//") != std::string_view::npos;
}

bool endsBadly(std::string_view name) { return name.ends_with('/') || name.ends_with('.') || name.ends_with(".lock"); }

// One of A-Z a-z 0-9, then any of those and . _ / -; ASCII only.
bool matchesRefPattern(std::string_view name) {
    auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.empty() || !alnum(name[0])) return false;
    for (char c : name)
        if (!alnum(c) && c != '.' && c != '_' && c != '/' && c != '-') return false;
    return true;
}

}  // namespace

bool hasControlCharacters(std::string_view text) {
    // In UTF-8 these scalars are single bytes that occur nowhere else.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool looksBinary(std::span<const std::uint8_t> data) {
    if (data.empty()) return false;
    for (std::size_t i = 0; i < data.size() && i < 8192; ++i)
        if (data[i] == 0) return true;
    return !text::isValidUTF8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.starts_with('/') || path.ends_with('/')) return false;
    if (path.size() > maxPathBytes || hasControlCharacters(path)) return false;
    for (auto piece : pieces(path))
        if (piece.empty() || piece == "." || piece == ".." || equalsIgnoringASCIICase(piece, ".git")) return false;
    return true;
}

bool isSafeRepoPath(std::string_view path) {
    if (!path.starts_with('/') || path.size() > maxPathBytes || hasControlCharacters(path)) return false;
    for (auto piece : pieces(path))
        if (piece == "." || piece == "..") return false;
    return true;
}

bool isValidCommitSHA(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool isSafeBundleRef(std::string_view ref) {
    if (ref == "HEAD") return true;
    constexpr std::string_view heads = "refs/heads/";
    if (!ref.starts_with(heads) || ref.size() > 131) return false;
    if (containsForbiddenPair(ref) || endsBadly(ref) || !matchesRefPattern(ref)) return false;
    // git refuses these pieces too; a name that could read as an option or a
    // hidden or lock file is never passed on.
    for (auto piece : pieces(ref.substr(heads.size())))
        if (piece.empty() || piece.starts_with('.') || piece.starts_with('-') || piece.ends_with(".lock")) return false;
    return true;
}

bool isSafeHandoffBranch(std::string_view name) {
    const std::string_view prefix = SessionHandoffLimits::defaultBranchPrefix;
    if (!name.starts_with(prefix) || name.size() <= prefix.size()) return false;
    if (name.size() > static_cast<std::size_t>(SessionHandoffLimits::maxBranchBytes)) return false;
    if (containsForbiddenPair(name) || endsBadly(name) || !matchesRefPattern(name)) return false;
    std::string_view rest = name.substr(prefix.size());
    if (rest.starts_with('-') || rest.starts_with('.')) return false;
    for (auto piece : pieces(rest))
        if (piece.empty() || piece == "." || piece == ".." || piece.starts_with('.')) return false;
    return true;
}

}  // namespace SessionHandoffSafety

}  // namespace nuvik
