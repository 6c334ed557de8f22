#include "Connection/LiveClients.hpp"

namespace nuvik::host {

void LiveClients::add() { count_.fetch_add(1); }

void LiveClients::remove() {
    auto current = count_.load();
    while (current > 0 && !count_.compare_exchange_weak(current, current - 1)) {
    }
}

std::int64_t LiveClients::count() const { return count_.load(); }

}  // namespace nuvik::host
