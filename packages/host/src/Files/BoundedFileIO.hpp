#pragma once
// The file-system calls behind bounded reads, so that a read path can be
// exercised without the operating system's own behaviour in the way.
#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

namespace nuvik::host {

class BoundedFileIO {
public:
    virtual ~BoundedFileIO() = default;
    // Read-only, non-blocking, close-on-exec. A descriptor, or -1 with errno set.
    virtual int openForReading(const char* path) const = 0;
    // 0, or -1 with errno set.
    virtual int status(int descriptor, struct ::stat& out) const = 0;
    // Positional: the descriptor's offset is left alone. Bytes read, or -1 with errno set.
    virtual ::ssize_t readAt(int descriptor, void* buffer, std::size_t count, std::uint64_t offset) const = 0;
    virtual void close(int descriptor) const = 0;
};

class SystemFileIO : public BoundedFileIO {
public:
    // When clear, opening a path refuses a symbolic link as its last component.
    bool followLinks = false;

    SystemFileIO() = default;
    explicit SystemFileIO(bool follow) : followLinks(follow) {}

    // Paths that name a file of another program's choosing (taken from its
    // records) must not lead the host to an arbitrary file through a link:
    // read them with this one, or beneath a root.
    static const SystemFileIO& linksRefused();
    // For paths the host itself chose, such as a tool's settings file that a
    // user may keep as a link into a dotfiles folder.
    static const SystemFileIO& linksFollowed();

    int openForReading(const char* path) const override;
    int status(int descriptor, struct ::stat& out) const override;
    ::ssize_t readAt(int descriptor, void* buffer, std::size_t count, std::uint64_t offset) const override;
    void close(int descriptor) const override;
};

}  // namespace nuvik::host
