#include "Files/BoundedFileIO.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace nuvik::host {

const SystemFileIO& SystemFileIO::linksRefused() {
    static const SystemFileIO io{false};
    return io;
}

const SystemFileIO& SystemFileIO::linksFollowed() {
    static const SystemFileIO io{true};
    return io;
}

int SystemFileIO::openForReading(const char* path) const {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (!followLinks) flags |= O_NOFOLLOW;
    return ::open(path, flags);
}

int SystemFileIO::status(int descriptor, struct ::stat& out) const { return ::fstat(descriptor, &out); }

::ssize_t SystemFileIO::readAt(int descriptor, void* buffer, std::size_t count, std::uint64_t offset) const {
    return ::pread(descriptor, buffer, count, static_cast<::off_t>(offset));
}

void SystemFileIO::close(int descriptor) const { ::close(descriptor); }

}  // namespace nuvik::host
