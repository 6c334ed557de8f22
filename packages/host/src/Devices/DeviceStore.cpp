#include "Devices/DeviceStore.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Devices/FixturePreviewKeys.hpp"
#include "Devices/KeychainPreviewKeys.hpp"

namespace nuvik::host {
namespace {

std::shared_ptr<DevicePreviewKeys> chooseKeys(std::shared_ptr<DevicePreviewKeys> given, bool fixture,
                                              const std::filesystem::path& directory) {
    if (given) return given;
    if (fixture) return std::make_shared<FixturePreviewKeys>();
    return std::make_shared<KeychainPreviewKeys>(Keychain::defaultRoot(directory));
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

DeviceStore::FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

DeviceStore::DeviceStore(std::filesystem::path directory, std::optional<std::string> fixturePairingCode,
                         std::shared_ptr<DevicePreviewKeys> previewKeys, Clock now)
    : directory_(std::move(directory)),
      devicesURL_(directory_ / (fixturePairingCode ? fixtureDevicesFileName : devicesFileName)),
      codesURL_(directory_ / codesFileName),
      previewKeys_(chooseKeys(std::move(previewKeys), fixturePairingCode.has_value(), directory_)),
      writeDevices_([](std::string_view bytes, const std::filesystem::path& path) {
          return SecureFile::write(bytes, path);
      }),
      now_(now ? std::move(now) : Clock([] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); })),
      fixturePairingCode_(std::move(fixturePairingCode)) {}

std::filesystem::path DeviceStore::lockPath() const { return devicesURL_.parent_path() / lockFileName; }

void DeviceStore::setDevicesWriter(DevicesWriter writer) {
    std::lock_guard queue(queue_);
    writeDevices_ = std::move(writer);
}

std::expected<DeviceStore::FileLock, DeviceStoreFailure> DeviceStore::lock() {
    const auto folder = devicesURL_.parent_path();
    if (auto made = SecureFile::ensureDirectory(folder); !made)
        return std::unexpected(DeviceStoreFailure::file(made.error().message));
    const auto path = lockPath();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(DeviceStoreFailure::file(fmt::format("cannot lock {}: {}", path.string(), errorText(errno))));
    FileLock held(fd);
    // flock, not fcntl: it also excludes a second store of this process, and
    // closing some other descriptor of the file does not drop it.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(DeviceStoreFailure::file(fmt::format("cannot lock {}: {}", path.string(), errorText(errno))));
    }
    return held;
}

std::expected<DevicesFile, DeviceStoreFailure> DeviceStore::load() const {
    const auto& path = devicesURL_;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return DevicesFile{};
        return std::unexpected(DeviceStoreFailure::file(fmt::format("cannot read {}: {}", path.string(), errorText(errno))));
    }
    std::string content;
    std::array<char, 16384> buffer{};
    int failed = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = errno;
            break;
        }
        if (n == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed != 0)
        return std::unexpected(DeviceStoreFailure::file(fmt::format("cannot read {}: {}", path.string(), errorText(failed))));
    auto file = WireCoding::decoder().decode<DevicesFile>(content);
    if (!file) return std::unexpected(DeviceStoreFailure::file(path.filename().string() + ": " + file.error().message()));
    return std::move(*file);
}

std::expected<void, DeviceStoreFailure> DeviceStore::save(const DevicesFile& file) const {
    auto bytes = WireCoding::encoder().encode(file);
    if (!bytes) return std::unexpected(DeviceStoreFailure::file(devicesURL_.filename().string() + ": " + bytes.error().message()));
    if (auto written = writeDevices_(*bytes, devicesURL_); !written)
        return std::unexpected(DeviceStoreFailure::file(written.error().message));
    return {};
}

std::vector<DeviceRecord> DeviceStore::list() {
    std::lock_guard queue(queue_);
    auto file = load();
    if (!file) return {};
    return std::move(file->devices);
}

bool DeviceStore::contains(std::string_view id) {
    std::lock_guard queue(queue_);
    auto file = load();
    if (!file) return false;
    return std::any_of(file->devices.begin(), file->devices.end(), [&](const auto& d) { return d.id == id; });
}

std::expected<DevicesFile, DeviceStoreFailure> DeviceStore::read() {
    std::lock_guard queue(queue_);
    return load();
}

std::expected<bool, DeviceStoreFailure> DeviceStore::revoke(std::string_view id) {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    auto file = load();
    if (!file) return std::unexpected(file.error());
    const std::string identifier(id);
    auto& devices = file->devices;
    const auto removed = std::erase_if(devices, [&](const DeviceRecord& d) { return d.id == identifier; });
    if (removed > 0) {
        // First write: the device can no longer authenticate, whatever happens to its key.
        if (!file->pendingKeyDeletes) file->pendingKeyDeletes.emplace();
        file->pendingKeyDeletes->push_back(identifier);
        if (auto saved = save(*file); !saved) return std::unexpected(saved.error());
        if (auto finished = finishRevocation(identifier, *file); !finished) return std::unexpected(finished.error());
        return true;
    }
    const auto& pending = file->pendingKeyDeletes;
    if (pending && std::find(pending->begin(), pending->end(), identifier) != pending->end()) {
        if (auto finished = finishRevocation(identifier, *file); !finished) return std::unexpected(finished.error());
        return true;
    }
    return false;
}

std::expected<void, DeviceStoreFailure> DeviceStore::finishRevocation(const std::string& id, DevicesFile& file) {
    if (auto removed = previewKeys_->remove(id); !removed) return std::unexpected(DeviceStoreFailure::store(removed.error()));
    DevicesFile updated = file;
    if (updated.pendingKeyDeletes) {
        std::erase(*updated.pendingKeyDeletes, id);
        if (updated.pendingKeyDeletes->empty()) updated.pendingKeyDeletes.reset();
    }
    if (auto saved = save(updated); !saved) return std::unexpected(saved.error());
    file = std::move(updated);
    return {};
}

}  // namespace nuvik::host
