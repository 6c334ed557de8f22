#pragma once

#include "Session/KeeperServices.hpp"

#include <memory>

namespace nuvik::keeper {

// The keeper's history seam backed by `History`, its ring and the shared store.
std::unique_ptr<KeeperHistory> makeHistoryService();

}  // namespace nuvik::keeper
