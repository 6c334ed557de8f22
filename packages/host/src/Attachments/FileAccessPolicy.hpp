#pragma once
// Which files a client may read by path: regular files inside the session's
// worktree, its attachment folder and, when the transcript mentions the file,
// the temporary folders; never names that usually hold keys, credentials or
// agent settings. The policy resolves paths itself, walking from an open
// descriptor of the root one component at a time and resolving each link by
// hand, so the operating system never follows a link on its way.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "Platform/FileDescriptor.hpp"

namespace nuvik::host {

class FileAccessPolicy {
public:
    enum class Denial { invalidPath, notFound, sensitive, outsideRoots, unreadable, notAFile };

    struct Location {
        std::string path;  // canonical, below the canonical path of its root
        bool temporary = false;
        std::int64_t size = 0;
        bool operator==(const Location&) const = default;
    };

    struct Root {
        std::string spelling;   // normalised as given
        std::string canonical;  // every link resolved
        bool temporary = false;

        // The path in this root's canonical form, or none when the root does
        // not hold it (a root holds only the paths below it).
        std::optional<std::string> path(std::string_view absolute) const;
        std::expected<Location, Denial> regularFile(const std::string& canonicalPath, const struct stat& status) const;
        bool operator==(const Root&) const = default;
    };

    using Mentioned = std::function<bool(const std::string& path)>;

    static constexpr int linkBudget = 32;
    static constexpr std::size_t maxPathBytes = 1024;
    // Extensions of key and credential stores, in lower case.
    static constexpr std::array<std::string_view, 12> keyExtensions{
        "pem", "p8", "p12", "pfx", "key", "keychain", "keychain-db", "kdbx", "gpg", "ovpn", "jks", "keystore"};
    static bool isKeyExtension(std::string_view lowerCaseExtension);

    FileAccessPolicy(std::string home, std::vector<std::string> temporaryRoots);
    // With "/tmp", "/private/tmp" and the user's temporary folder.
    static FileAccessPolicy standard(std::string home);

    const std::string& home() const { return home_; }
    const std::vector<std::string>& temporaryRoots() const { return temporaryRoots_; }

    std::expected<Location, Denial> locate(const std::string& path, const std::optional<std::string>& worktree,
                                           const std::optional<std::string>& attachments,
                                           const Mentioned& mentioned) const;

    // Lexical: "." dropped, ".." removes the component before it; always
    // absolute ("a/b" gives "/a/b", "" gives "/").
    static std::string normalized(std::string_view path);
    // Absolute and normalised; none for an unacceptable path. "~/" is the
    // home folder; a relative path needs a base.
    std::optional<std::string> expanded(std::string_view path, const std::optional<std::string>& base) const;
    // The name rules over a whole absolute path.
    static std::optional<Denial> checkName(std::string_view path);
    // The same with the hidden-folder rule applied only to the folders below
    // `rootPrefix` (a root's own path may pass through a hidden folder, such
    // as a data folder under ~/.local or a worktree under .claude/worktrees).
    static std::optional<Denial> checkName(std::string_view path, std::string_view rootPrefix);
    std::vector<Root> previewTemporaryRoots() const;
    std::expected<Location, Denial> inspect(const std::string& path, const std::vector<Root>& roots,
                                            int remainingLinks) const;

    // Opens an absolute folder walking from "/" one component at a time,
    // refusing a link in any component; the error number on failure.
    static std::expected<FileDescriptor, int> openDirectoryRefusingLinks(const std::string& path);

private:
    std::string home_;
    std::vector<std::string> temporaryRoots_;
};

std::string_view toString(FileAccessPolicy::Denial denial);

}  // namespace nuvik::host
