#pragma once
// The version stamp of a changed file: what a commit compares with what the
// client saw, so a file edited since is not committed unseen.
#include <optional>
#include <string>
#include <string_view>

namespace nuvik::host::FileVersion {

// "<size>-<mtime s>.<mtime ns>-<ctime s>.<ctime ns>-<inode>-<mode>" of the
// entry itself (a last symbolic link is not followed); "absent" when it does
// not exist or a folder on its way is a file; none for an unsafe path or any
// other failure.
std::optional<std::string> stamp(std::string_view root, std::string_view path);

}  // namespace nuvik::host::FileVersion
