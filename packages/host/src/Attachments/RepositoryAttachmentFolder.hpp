#pragma once
// A session folder opened for saving attachments into its git checkout. The
// folder is reached from "/" one component at a time without following a
// link, and described by device and inode identities (of the checkout, its
// git directory, the folder and its "attachments" entry), so that a save
// can tell whether anything on the way changed since the client was told
// where it may save.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "Platform/FileDescriptor.hpp"
#include "nuvik/attachments/Attachments.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

struct RepositoryAttachmentFolder {
    // The session folder itself, read-only.
    FileDescriptor fd;
    // "/" and the components up to the innermost folder holding ".git".
    std::string root;
    RepositoryAttachmentTarget target;

    template <class T> using Result = std::expected<T, WireError>;

    // "device:inode" of the open object.
    static Result<std::string> identity(int fd);
    static std::string identity(const struct stat& status);

    static Result<RepositoryAttachmentFolder> open(std::string_view path);

    // The folder that is to receive a saved file: the target's folder opened
    // again and compared with what the client was given, then `folders`
    // walked below it, creating missing ones (mode 0755) except an
    // "attachments" folder that the target names.
    static Result<FileDescriptor> openParent(const std::vector<std::string>& folders,
                                             const RepositoryAttachmentTarget& target, std::string_view root);

    // The refusals.
    static WireError gone();
    static WireError notPlain();
    static WireError linkedOrGone();
    static WireError badMarker();
    static WireError notRepository();
    static WireError unverifiedLink();
    static WireError changed();
    static WireError attachmentsChanged();
    static WireError cannotMake(std::string_view folder);
    static WireError notAFolder(std::string_view folder);

private:
    static Result<std::string> checkoutIdentity(int folder, const struct stat& marker);
};

}  // namespace nuvik::host
