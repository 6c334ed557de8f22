#pragma once
// The paired devices of a data directory, in "devices.json" beside
// "pairing-codes.json" and "devices.lock". Several processes use the same
// files (the running host and each short command), so nothing of them is
// kept in memory: every operation reads afresh, and every change is a
// read-modify-write of the whole file under an exclusive lock on
// "devices.lock", written atomically as a private file.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Devices/DevicePreviewKeys.hpp"
#include "Devices/DeviceRecord.hpp"
#include "Devices/DeviceStoreFailure.hpp"
#include "Devices/DevicesFile.hpp"
#include "Platform/SecureFile.hpp"
#include "nuvik/push/PushPreview.hpp"

namespace nuvik::host {

class DeviceStore {
public:
    using Clock = std::function<Date()>;
    using DevicesWriter =
        std::function<std::expected<void, SecureFileError>(std::string_view bytes, const std::filesystem::path& path)>;

    static constexpr std::string_view devicesFileName = "devices.json";
    static constexpr std::string_view fixtureDevicesFileName = "fixture-devices.json";
    static constexpr std::string_view codesFileName = "pairing-codes.json";
    static constexpr std::string_view lockFileName = "devices.lock";
    static constexpr int codeLength = 8;
    static constexpr std::chrono::seconds codeLifetime{600};

    // Creates nothing on disk. Without `previewKeys`: in-memory keys with a
    // fixture pairing code, else the data directory's keychain.
    explicit DeviceStore(std::filesystem::path directory, std::optional<std::string> fixturePairingCode = std::nullopt,
                         std::shared_ptr<DevicePreviewKeys> previewKeys = nullptr, Clock now = {});
    ~DeviceStore();
    DeviceStore(const DeviceStore&) = delete;
    DeviceStore& operator=(const DeviceStore&) = delete;

    const std::filesystem::path& devicesPath() const { return devicesURL_; }
    const std::filesystem::path& codesPath() const { return codesURL_; }
    std::filesystem::path lockPath() const;
    // Replaces the writer of the devices file (the private atomic write by default).
    void setDevicesWriter(DevicesWriter writer);

    // The devices in file order; empty when the file is missing or cannot be
    // read. Takes no lock.
    std::vector<DeviceRecord> list();
    // Whether a device with exactly this identifier is paired; false when the
    // file cannot be read. Takes no lock.
    bool contains(std::string_view id);
    // The devices file as it is now, for callers that report a bad file: a
    // missing file is an empty one. Takes no lock.
    std::expected<DevicesFile, DeviceStoreFailure> read();

    // Removes the device and deletes its preview key. True when a device was
    // removed or an earlier unfinished key deletion of this identifier was
    // completed. A failed key deletion fails with previewKeyUnavailable and
    // leaves the device removed and its deletion pending.
    std::expected<bool, DeviceStoreFailure> revoke(std::string_view id);

    // Before serving: moves keys still kept inside records into the key
    // store and finishes pending key deletions. Fails only when the devices
    // file cannot be locked or read; a device that cannot be recovered is
    // left for the next start.
    std::expected<void, DeviceStoreFailure> recoverPreviewKeys();

    // Runs blocking store work off the caller's threads, one piece at a time
    // per store, and resumes the caller on its own executor. Exceptions of
    // `work` reach the caller.
    boost::asio::awaitable<void> onQueue(std::function<void()> work);

private:
    // Holds the exclusive lock on the lock file until destroyed.
    class FileLock {
    public:
        explicit FileLock(int fd) : fd_(fd) {}
        FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        FileLock& operator=(FileLock&&) = delete;
        ~FileLock();

    private:
        int fd_;
    };
    struct Worker;

    std::expected<FileLock, DeviceStoreFailure> lock();
    std::expected<DevicesFile, DeviceStoreFailure> load() const;
    std::expected<void, DeviceStoreFailure> save(const DevicesFile& file) const;
    std::expected<void, DeviceStoreFailure> finishRevocation(const std::string& id, DevicesFile& file);
    // Reconciles the record at `index` with the key store; saves (and updates
    // `file`) when the record changes. `create` allows making a missing key.
    std::expected<std::optional<PushPreviewKey>, DeviceStoreFailure> resolveKey(DevicesFile& file, std::size_t index,
                                                                                bool create);

    std::mutex queue_;  // one operation of this store at a time
    std::filesystem::path directory_;
    std::filesystem::path devicesURL_;
    std::filesystem::path codesURL_;
    std::shared_ptr<DevicePreviewKeys> previewKeys_;
    DevicesWriter writeDevices_;
    Clock now_;
    // Kept as given; pairing compares typed codes in its normalised form.
    std::optional<std::string> fixturePairingCode_;
    std::shared_ptr<Worker> worker_;  // made on first use of onQueue
    std::mutex workerMutex_;
};

}  // namespace nuvik::host
