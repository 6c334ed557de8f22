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
#include "Devices/CodesFile.hpp"
#include "Devices/DevicesFile.hpp"
#include "Platform/SecureFile.hpp"
#include "Push/PushTarget.hpp"
#include "nuvik/push/PushEnvironment.hpp"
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
    // Created codes are drawn from these 31 characters: no I, L, O, 0 or 1.
    static constexpr std::string_view codeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    // More failed pairings than this within the window refuse every pairing.
    static constexpr std::size_t maxFailedAttempts = 9;
    static constexpr std::chrono::seconds failedAttemptWindow{60};

    struct PairingCode {
        std::string code;  // upper case, codeLength characters
        Date expiresAt{};
        bool operator==(const PairingCode&) const = default;
    };
    struct PairedDevice {
        std::string deviceId;
        std::string token;  // handed out once, never stored
        std::optional<PushPreviewKey> pushKey;
        bool operator==(const PairedDevice&) const = default;
    };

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

    // Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
    static std::string sha256(std::string_view text);
    // Compares every byte whatever the first difference; only the lengths
    // may tell early.
    static bool constantTimeEqual(std::string_view a, std::string_view b);
    // The paired device whose stored digest is this bearer token's; none for
    // an empty token or one over 256 characters (no file is read then), an
    // unknown token, or a devices file that is missing or unreadable. Reads
    // the file afresh each time, so a revocation counts at once. Takes no lock.
    std::optional<DeviceRecord> authenticate(std::string_view token);
    static constexpr std::size_t maximumTokenCharacters = 256;

    // A typed pairing code in the form whose digest is stored: upper case,
    // letters and digits only.
    static std::string normalize(std::string_view code);
    // A new one-use code, stored only as a digest, valid for codeLifetime.
    std::expected<PairingCode, DeviceStoreFailure> createPairingCode();
    // Consumes the code and pairs a new device. invalidCode for a code that
    // is unknown, expired or used; tooManyAttempts while too many wrong codes
    // came within the window. A device without a preview key is still paired.
    std::expected<PairedDevice, DeviceStoreFailure> pair(std::string_view code, std::string_view deviceName);

    // Gives the device this direct push token (trimmed, lower case), taking it
    // from any other device and dropping the device's relay registration.
    // An unknown device is no error; an unchanged registration writes nothing.
    std::expected<void, DeviceStoreFailure> setPushToken(std::string_view token, PushEnvironment environment,
                                                         std::string_view deviceId);
    // Drops exactly this token wherever it is; true when a device had it.
    std::expected<bool, DeviceStoreFailure> removePushToken(std::string_view token);
    // The direct push destinations in file order, or of one device; empty on
    // any failure. A preview key that cannot be resolved is left out.
    std::vector<Push::PushTarget> pushTargets(bool includePreview,
                                              std::optional<std::string_view> deviceId = std::nullopt);
    // The device's preview key, made on first request; none for an unknown device.
    std::expected<std::optional<PushPreviewKey>, DeviceStoreFailure> pushPreviewKey(std::string_view deviceId);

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
    // The codes not expired at `now`; an unreadable or invalid file reads as none.
    CodesFile loadCodes(Date now) const;
    std::expected<void, DeviceStoreFailure> saveCodes(const CodesFile& codes) const;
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
    // Failed pairings of this instance, pruned to the window at each attempt.
    std::vector<Date> failedAttempts_;
    std::shared_ptr<Worker> worker_;  // made on first use of onQueue
    std::mutex workerMutex_;
};

}  // namespace nuvik::host
