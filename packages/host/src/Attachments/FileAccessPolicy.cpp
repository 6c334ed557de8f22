#include "Attachments/FileAccessPolicy.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Files/UserTemporaryFolder.hpp"
#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {

namespace {

using Denial = FileAccessPolicy::Denial;

std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) result.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

std::string lowerCased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

bool validUTF8(std::string_view text) {
    // Conversion replaces invalid sequences, so a round trip that changes the
    // bytes means they were not valid.
    std::string back;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(back);
    return back == text;
}

// A root path holds the paths below it; "/" holds every absolute path.
bool holds(std::string_view prefix, std::string_view path) {
    if (prefix == "/") return startsWith(path, "/");
    return startsWith(path, prefix) && path.size() > prefix.size() && path[prefix.size()] == '/';
}

Denial denialOf(int error) {
    switch (error) {
    case ENOENT:
        return Denial::notFound;
    case ENOTDIR:
    case ELOOP:
        return Denial::outsideRoots;
    default:
        return Denial::unreadable;
    }
}

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

// The root's path through which it holds the path: its canonical path
// first, then its spelling; none when it does not hold it.
std::optional<std::string_view> heldThrough(const FileAccessPolicy::Root& root, std::string_view path) {
    if (holds(root.canonical, path)) return root.canonical;
    if (holds(root.spelling, path)) return root.spelling;
    return std::nullopt;
}

// The name rules with the hidden-folder rule exempting the folders of the
// first root that holds the path.
std::optional<Denial> checkNameUnder(std::string_view path, const std::vector<FileAccessPolicy::Root>& roots) {
    for (const auto& root : roots)
        if (const auto prefix = heldThrough(root, path)) return FileAccessPolicy::checkName(path, *prefix);
    return FileAccessPolicy::checkName(path);
}

}  // namespace

std::expected<FileDescriptor, int> FileAccessPolicy::openDirectoryRefusingLinks(const std::string& path) {
    FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return std::unexpected(errno);
    for (const auto part : parts(path)) {
        const std::string name(part);
        FileDescriptor next(::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return std::unexpected(errno);
        current = std::move(next);
    }
    return current;
}

namespace {

// A link's target as an absolute path (relative targets against the real
// folder that holds the link), unnormalised.
std::expected<std::string, Denial> linkTarget(int directory, const std::string& name, const std::string& parent) {
    std::array<char, FileAccessPolicy::maxPathBytes + 1> buffer{};
    const auto count = ::readlinkat(directory, name.c_str(), buffer.data(), FileAccessPolicy::maxPathBytes);
    if (count <= 0 || static_cast<std::size_t>(count) >= FileAccessPolicy::maxPathBytes)
        return std::unexpected(Denial::unreadable);
    const std::string target(buffer.data(), static_cast<std::size_t>(count));
    if (!validUTF8(target)) return std::unexpected(Denial::unreadable);
    if (startsWith(target, "/")) return target;
    return (parent == "/" ? std::string() : parent) + "/" + target;
}

}  // namespace

std::string_view toString(FileAccessPolicy::Denial denial) {
    switch (denial) {
    case Denial::invalidPath:
        return "invalidPath";
    case Denial::notFound:
        return "notFound";
    case Denial::sensitive:
        return "sensitive";
    case Denial::outsideRoots:
        return "outsideRoots";
    case Denial::unreadable:
        return "unreadable";
    case Denial::notAFile:
        return "notAFile";
    }
    return "unreadable";
}

bool FileAccessPolicy::isKeyExtension(std::string_view extension) {
    return std::find(keyExtensions.begin(), keyExtensions.end(), extension) != keyExtensions.end();
}

FileAccessPolicy::FileAccessPolicy(std::string home, std::vector<std::string> temporaryRoots)
    : home_(std::move(home)), temporaryRoots_(std::move(temporaryRoots)) {}

FileAccessPolicy FileAccessPolicy::standard(std::string home) {
    return FileAccessPolicy(std::move(home), {"/tmp", "/private/tmp", userTemporaryFolder().string()});
}

std::string FileAccessPolicy::normalized(std::string_view path) {
    std::vector<std::string_view> kept;
    for (const auto part : parts(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string result;
    for (const auto part : kept) {
        result += '/';
        result += part;
    }
    return result.empty() ? "/" : result;
}

std::optional<std::string> FileAccessPolicy::expanded(std::string_view path,
                                                      const std::optional<std::string>& base) const {
    if (path.empty() || path.size() > maxPathBytes || hasControl(path)) return std::nullopt;
    if (startsWith(path, "~/")) return normalized(home_ + "/" + std::string(path.substr(2)));
    if (startsWith(path, "/")) return normalized(path);
    if (base && !startsWith(path, "~")) return normalized(*base + "/" + std::string(path));
    return std::nullopt;
}

std::optional<Denial> FileAccessPolicy::checkName(std::string_view path) { return checkName(path, std::string_view()); }

std::optional<Denial> FileAccessPolicy::checkName(std::string_view path, std::string_view rootPrefix) {
    const std::string lower = lowerCased(path);
    const auto lowerParts = parts(lower);
    if (lowerParts.empty()) return Denial::invalidPath;
    const std::string_view name = lowerParts.back();
    const auto dot = name.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);

    if (startsWith(name, ".")) return Denial::sensitive;
    for (const auto part : lowerParts) {
        if (part == ".ssh" || part == ".aws" || part == ".git") return Denial::sensitive;
        if (startsWith(part, ".env") || part == "keychains") return Denial::sensitive;
    }
    if (startsWith(name, "id_")) return Denial::sensitive;
    if (dot != std::string_view::npos && isKeyExtension(extension)) return Denial::sensitive;
    if (name.find(".keychain") != std::string_view::npos || name.find("credentials") != std::string_view::npos ||
        name.find("secret") != std::string_view::npos)
        return Denial::sensitive;
    if (startsWith(name, "authorized_keys") || startsWith(name, "known_hosts")) return Denial::sensitive;

    // Hidden folders below the root; the root's own folders are the
    // session's or the host's choice and pass.
    const auto ownParts = parts(path);
    const std::size_t exempt = rootPrefix.empty() ? 0 : parts(rootPrefix).size();
    for (std::size_t i = exempt; i + 1 < ownParts.size(); ++i) {
        if (startsWith(ownParts[i], "."))
            return (name == "settings.json" || name == "config.json") ? Denial::sensitive : Denial::outsideRoots;
    }
    return std::nullopt;
}

std::optional<std::string> FileAccessPolicy::Root::path(std::string_view absolute) const {
    if (holds(canonical, absolute)) return std::string(absolute);
    if (holds(spelling, absolute)) {
        const std::string_view rest = spelling == "/" ? absolute : absolute.substr(spelling.size());
        return (canonical == "/" ? std::string() : canonical) + std::string(rest);
    }
    return std::nullopt;
}

std::expected<FileAccessPolicy::Location, Denial> FileAccessPolicy::Root::regularFile(const std::string& canonicalPath,
                                                                                  const struct stat& status) const {
    if (!S_ISREG(status.st_mode)) return std::unexpected(Denial::notAFile);
    if (temporary && status.st_uid != ::geteuid()) return std::unexpected(Denial::outsideRoots);
    return Location{canonicalPath, temporary, static_cast<std::int64_t>(status.st_size)};
}

std::vector<FileAccessPolicy::Root> FileAccessPolicy::previewTemporaryRoots() const {
    std::vector<Root> roots;
    for (const auto& configured : temporaryRoots_) {
        const std::string spelling = normalized(configured);
        if (const auto canonical = realPath(spelling)) roots.push_back(Root{spelling, *canonical, true});
    }
    return roots;
}

std::expected<FileAccessPolicy::Location, Denial> FileAccessPolicy::locate(const std::string& path,
                                                                        const std::optional<std::string>& worktree,
                                                                        const std::optional<std::string>& attachments,
                                                                        const Mentioned& mentioned) const {
    const auto expandedPath = expanded(path, worktree);
    if (!expandedPath) return std::unexpected(Denial::invalidPath);

    std::vector<Root> roots;
    const std::string home = realPath(normalized(home_)).value_or(home_);
    for (const auto& candidate : {worktree, attachments}) {
        if (!candidate || !startsWith(*candidate, "/")) continue;
        const std::string spelling = normalized(*candidate);
        const auto canonical = realPath(spelling);
        if (!canonical || *canonical == "/") continue;
        // A worktree that is the home folder or one of its ancestors would
        // open every file of the user.
        if (home == *canonical || startsWith(home, *canonical + "/")) continue;
        roots.push_back(Root{spelling, *canonical, false});
    }
    const auto temporary = previewTemporaryRoots();

    auto everyRoot = roots;
    everyRoot.insert(everyRoot.end(), temporary.begin(), temporary.end());
    if (const auto denial = checkNameUnder(*expandedPath, everyRoot)) return std::unexpected(*denial);

    if (mentioned) {
        std::vector<std::string> variants{path, *expandedPath};
        for (const auto& root : temporary)
            if (const auto rewritten = root.path(*expandedPath)) variants.push_back(*rewritten);
        if (std::any_of(variants.begin(), variants.end(), [&](const std::string& v) { return mentioned(v); }))
            roots.insert(roots.end(), temporary.begin(), temporary.end());
    }
    return inspect(*expandedPath, roots, linkBudget);
}

std::expected<FileAccessPolicy::Location, Denial> FileAccessPolicy::inspect(const std::string& path,
                                                                         const std::vector<Root>& roots,
                                                                         int remainingLinks) const {
    if (const auto denial = checkNameUnder(path, roots)) return std::unexpected(*denial);
    const auto root = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.path(path).has_value(); });
    if (root == roots.end()) return std::unexpected(Denial::outsideRoots);
    const std::string rewritten = *root->path(path);
    if (const auto denial = checkName(rewritten, root->canonical)) return std::unexpected(*denial);

    auto opened = openDirectoryRefusingLinks(root->canonical);
    if (!opened) return std::unexpected(denialOf(opened.error()));
    FileDescriptor directory = std::move(*opened);
    std::string directoryPath = root->canonical;

    const auto below = parts(std::string_view(rewritten).substr(root->canonical == "/" ? 0 : root->canonical.size()));
    for (std::size_t i = 0; i < below.size(); ++i) {
        const std::string name(below[i]);
        const bool last = i + 1 == below.size();
        struct stat status {};
        if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(denialOf(errno));
        if (S_ISLNK(status.st_mode)) {
            if (remainingLinks < 1) return std::unexpected(Denial::outsideRoots);
            auto target = linkTarget(directory.get(), name, directoryPath);
            if (!target) return std::unexpected(target.error());
            std::string next = *target;
            for (std::size_t k = i + 1; k < below.size(); ++k) {
                next += '/';
                next += below[k];
            }
            directory.close();
            // Matched against the roots afresh: a link may lead into another
            // admitted root, never out of them.
            return inspect(normalized(next), roots, remainingLinks - 1);
        }
        if (S_ISDIR(status.st_mode)) {
            if (last) return std::unexpected(Denial::notAFile);
            FileDescriptor next(::openat(directory.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) return std::unexpected(denialOf(errno));
            directory = std::move(next);
            directoryPath = (directoryPath == "/" ? std::string() : directoryPath) + "/" + name;
            continue;
        }
        if (!last) return std::unexpected(Denial::notFound);
        return root->regularFile(rewritten, status);
    }
    // Only the root itself is left, and a root holds only what lies below it.
    return std::unexpected(Denial::outsideRoots);
}

}  // namespace nuvik::host
