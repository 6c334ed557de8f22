#include "Attachments/RepositorySaves.hpp"

#include <tuple>

namespace nuvik::host {

bool RepositorySaves::Key::operator<(const Key& other) const {
    auto fields = [](const Key& k) {
        return std::tie(k.deviceId, k.sessionId, k.operationId, k.target.folder, k.target.identity,
                        k.target.attachmentsDirectory, k.path);
    };
    return fields(*this) < fields(other);
}

void RepositorySaves::record(StoredFile result, const Key& key) {
    if (key.operationId.empty()) return;
    auto [at, inserted] = results_.insert_or_assign(key, std::move(result));
    (void)at;
    if (inserted) order_.push_back(key);
    while (order_.size() > capacity) {
        results_.erase(order_.front());
        order_.pop_front();
    }
}

std::optional<StoredFile> RepositorySaves::result(const Key& key) const {
    if (auto found = results_.find(key); found != results_.end()) return found->second;
    return std::nullopt;
}

}  // namespace nuvik::host
