#pragma once
// The answers of the newest saves into repositories, so that a client that
// repeats a save (same device, session, operation, target and path) gets the
// first answer again instead of a second copy. Lives in memory only.
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "Attachments/StoredFile.hpp"
#include "nuvik/attachments/Attachments.hpp"

namespace nuvik::host {

class RepositorySaves {
public:
    struct Key {
        std::string deviceId;
        std::string sessionId;
        std::string operationId;
        RepositoryAttachmentTarget target;
        std::string path;

        bool operator==(const Key&) const = default;
        bool operator<(const Key& other) const;
    };

    static constexpr std::size_t capacity = 64;

    // A key without an operation id is not remembered. Re-recording a key
    // replaces its answer but keeps its age.
    void record(StoredFile result, const Key& key);
    std::optional<StoredFile> result(const Key& key) const;

    const std::map<Key, StoredFile>& results() const { return results_; }
    // Oldest first.
    const std::deque<Key>& order() const { return order_; }

private:
    std::map<Key, StoredFile> results_;
    std::deque<Key> order_;
};

}  // namespace nuvik::host
