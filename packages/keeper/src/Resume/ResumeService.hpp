#pragma once

#include "Session/KeeperServices.hpp"

#include <memory>

namespace nuvik::keeper {

// The keeper's resume seam backed by `resume::ResumeRecords`.
std::unique_ptr<KeeperResume> makeResumeService();

}  // namespace nuvik::keeper
