#pragma once
// The `tevra` and `nuvik` names of the executable.
#include <string>
#include <vector>

namespace nuvik::host::Personalities {

int runTevra(const std::vector<std::string>& arguments);
int runNuvik(const std::vector<std::string>& arguments);

}  // namespace nuvik::host::Personalities
