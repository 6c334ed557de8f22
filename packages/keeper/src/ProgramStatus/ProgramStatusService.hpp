#pragma once

#include "Session/KeeperServices.hpp"

#include <memory>

namespace nuvik::keeper {

// The keeper's program-status seam backed by `program_status::ProgramStatus`.
std::unique_ptr<KeeperStatus> makeProgramStatusService();

}  // namespace nuvik::keeper
