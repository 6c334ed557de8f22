#include "Process/CommandEnvironment.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "Process/CommandRunner.hpp"

namespace nuvik::host::CommandEnvironment {

bool isWithheld(std::string_view name) {
    if (name.starts_with("NUVIK_")) return true;
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 10> marks{"TOKEN",  "SECRET",  "PASSWORD", "PASSWD",     "PASSPHRASE",
                                                            "CREDENTIAL", "COOKIE", "API_KEY", "APIKEY",
                                                            "ACCESS_KEY"};
    for (std::string_view mark : marks)
        if (upper.find(mark) != std::string::npos) return true;
    return upper.find("PRIVATE_KEY") != std::string::npos || upper.ends_with("_KEY");
}

std::vector<std::string> forChild(const CommandRequest& request, const std::map<std::string, std::string>& host) {
    std::map<std::string, std::string> merged;
    if (request.inheritsEnvironment) {
        for (const auto& [name, value] : host)
            if (!isWithheld(name)) merged.emplace(name, value);
    }
    for (const auto& [name, value] : request.environment) {
        // A name with "=" would change what the child reads as the name.
        if (name.empty() || name.find('=') != std::string::npos) continue;
        merged.insert_or_assign(name, value);
    }
    std::vector<std::string> entries;
    entries.reserve(merged.size());
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace nuvik::host::CommandEnvironment
