#pragma once
// How a caller widens a file-backed transcript read and learns whether it
// reached the start of the file. Passed explicitly down the read: coroutine
// frames move between threads, so a thread-local would not follow the read.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace nuvik::host {

struct TranscriptReading {
    // Filled by the reader, read by the caller afterwards.
    class Report {
    public:
        void setCovered(bool covered) {
            std::lock_guard lock(mutex_);
            covered_ = covered;
        }
        std::optional<bool> covered() const {
            std::lock_guard lock(mutex_);
            return covered_;
        }

    private:
        mutable std::mutex mutex_;
        std::optional<bool> covered_;
    };

    // When set, a file-backed reader reads at most this many bytes from the
    // end of the file instead of its configured tail.
    std::optional<std::int64_t> tailBytes;
    // When set, the reader records whether its read covered the whole file.
    std::shared_ptr<Report> report;
    // When set, a parser hands each image block's source object to it and
    // names the image by the identifier it gives (none: the image is left out).
    std::function<std::optional<std::string>(const nlohmann::json& source)> captureImage = {};
};

}  // namespace nuvik::host
