#pragma once
// Rules and files shared by the automation tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nuvik/automation/AutomationRule.hpp"

namespace nuvik::host::testing {

inline AutomationRule automationRule(std::string id, std::string name = "Nightly digest") {
    return AutomationRule{std::move(id),
                          std::move(name),
                          true,
                          "/srv/repo",
                          StartAgent::claude,
                          AutomationTemplate::dailyDigest,
                          AutomationTriggerIntervalMinutes{60},
                          std::nullopt,
                          80,
                          "Automatic"};
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void putFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace nuvik::host::testing
