#include <algorithm>

#include "Devices/DeviceStore.hpp"

namespace nuvik::host {
namespace {

std::unexpected<DeviceStoreFailure> unavailable() {
    return std::unexpected(DeviceStoreFailure::store(DeviceStoreError::previewKeyUnavailable));
}

}  // namespace

std::expected<std::optional<PushPreviewKey>, DeviceStoreFailure> DeviceStore::resolveKey(DevicesFile& file,
                                                                                         std::size_t index,
                                                                                         bool create) {
    if (index >= file.devices.size()) return unavailable();
    const DeviceRecord& record = file.devices[index];
    const auto& inline_ = record.pushPreviewKey;
    const auto& storedId = record.pushPreviewKeyId;
    std::optional<PushPreviewKey::Bytes> inlineBytes;
    if (inline_) {
        inlineBytes = inline_->keyData();
        // The public simulator key is never accepted as a device's own.
        if (!inlineBytes || inline_->isSimulatorTest()) return unavailable();
    }
    if (!create && !storedId && !inline_) return std::optional<PushPreviewKey>{};

    auto stored = previewKeys_->read(record.id);
    if (!stored) return std::unexpected(DeviceStoreFailure::store(stored.error()));
    bool fixtureAllowance = false;
    if (!*stored) {
        fixtureAllowance = create && fixturePairingCode_.has_value();
        // The record names a key the key store has lost: no silent new key.
        if (storedId && !fixtureAllowance) return unavailable();
        DevicePreviewKeys::Bytes bytes;
        if (inlineBytes) {
            bytes.assign(inlineBytes->begin(), inlineBytes->end());
        } else if (create) {
            auto generated = PushPreviewKey::generate().keyData();
            if (!generated) return unavailable();
            bytes.assign(generated->begin(), generated->end());
        } else {
            return unavailable();
        }
        if (auto inserted = previewKeys_->insertIfAbsent(bytes, record.id); !inserted)
            return std::unexpected(DeviceStoreFailure::store(inserted.error()));
        stored = previewKeys_->read(record.id);
        if (!stored) return std::unexpected(DeviceStoreFailure::store(stored.error()));
        // Another writer stored a different key first.
        if (!*stored || **stored != bytes) return unavailable();
    }
    const auto& keyBytes = **stored;
    if (keyBytes.size() != PushPreviewKey::byteCount) return unavailable();
    const PushPreviewKey key = PushPreviewKey::fromKeyData(keyBytes);
    if (key.isSimulatorTest()) return unavailable();
    if (storedId && *storedId != key.id && !fixtureAllowance) return unavailable();
    if (inlineBytes && !std::equal(inlineBytes->begin(), inlineBytes->end(), keyBytes.begin(), keyBytes.end()))
        return unavailable();
    if (storedId == key.id && !inline_) return std::optional<PushPreviewKey>(key);

    DevicesFile updated = file;
    updated.devices[index].pushPreviewKeyId = key.id;
    updated.devices[index].pushPreviewKey.reset();
    if (auto saved = save(updated); !saved) return std::unexpected(saved.error());
    file = std::move(updated);
    return std::optional<PushPreviewKey>(key);
}

std::expected<void, DeviceStoreFailure> DeviceStore::recoverPreviewKeys() {
    std::lock_guard queue(queue_);
    auto held = lock();
    if (!held) return std::unexpected(held.error());
    auto file = load();
    if (!file) return std::unexpected(file.error());
    for (std::size_t i = 0; i < file->devices.size(); ++i) {
        // A device that fails keeps its inline key and is tried at the next start.
        if (file->devices[i].pushPreviewKey) (void)resolveKey(*file, i, false);
    }
    if (file->pendingKeyDeletes) {
        const auto pending = *file->pendingKeyDeletes;
        for (const auto& id : pending) {
            // A repeated entry was finished with its first occurrence.
            const auto& now = file->pendingKeyDeletes;
            if (!now || std::find(now->begin(), now->end(), id) == now->end()) continue;
            (void)finishRevocation(id, *file);  // a failure stays pending for the next start
        }
    }
    return {};
}

}  // namespace nuvik::host
