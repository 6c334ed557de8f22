#pragma once
// A running interactive `agy` process as the terminal sources find it.
#include <cstdint>
#include <optional>
#include <string>

#include "nuvik/coding/WireValues.hpp"

namespace nuvik::host {

struct GeminiProcess {
    std::int32_t pid = 0;
    std::string cwd;
    Date startedAt;
    std::optional<std::string> resumedConversationID;
    std::optional<std::string> cliModel;
    std::optional<std::string> cliEffort;

    bool operator==(const GeminiProcess&) const = default;
};

}  // namespace nuvik::host
