#pragma once

#include <memory>

#include "Session/KeeperServices.hpp"

namespace nuvik::keeper {

// The keeper's give-back seam: passes over the terminal emulator's arena.
std::unique_ptr<KeeperGiveBack> makeGiveBackService();

}  // namespace nuvik::keeper
