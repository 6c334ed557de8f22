#pragma once
// How many session clients run at this moment; never below 0.
#include <atomic>
#include <cstdint>

namespace nuvik::host {

class LiveClients {
public:
    void add();
    // Lowers the count by one unless it is already 0.
    void remove();
    std::int64_t count() const;

private:
    std::atomic<std::int64_t> count_{0};
};

}  // namespace nuvik::host
