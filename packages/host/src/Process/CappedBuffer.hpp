#pragma once
// One captured output stream held in memory up to a cap. Shared by the
// reading side and the runner, so every access takes the lock.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace nuvik::host {

class CappedBuffer {
public:
    struct Snapshot {
        std::string data;
        // Set once any byte was dropped.
        bool truncated = false;
        // Set when the stream reached its end.
        bool ended = false;
        bool operator==(const Snapshot&) const = default;
    };

    explicit CappedBuffer(std::size_t limit) : limit_(limit) {}

    // Keeps what fits under the cap and drops the rest.
    void append(std::string_view bytes);
    void markEnded();
    Snapshot snapshot() const;
    std::size_t limit() const { return limit_; }

private:
    mutable std::mutex mutex_;
    Snapshot state_;
    const std::size_t limit_;
};

// Bytes to text: every ill-formed sequence becomes one U+FFFD per maximal
// subpart, as the Unicode standard recommends. Never fails.
std::string lossyUTF8(std::string_view bytes);

}  // namespace nuvik::host
