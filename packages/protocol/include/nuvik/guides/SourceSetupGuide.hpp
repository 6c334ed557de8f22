#pragma once
// Fixed instructions for the terminal sources that need a setting changed
// before the host can read them. Carried by host and clients, never sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvik {

struct SourceSetupGuide {
    std::string sourceId;  // the source's identifier and its tool row's id
    std::string title;
    std::string why;
    std::vector<std::string> steps;
    std::vector<std::string> configLines;
    std::string privacy;

    static const SourceSetupGuide& kitty();
    static const SourceSetupGuide& cmux();
    // kitty, then cmux.
    static const std::vector<SourceSetupGuide>& all();
    // Exact, case-sensitive match of the source identifier.
    static std::optional<SourceSetupGuide> guide(std::string_view sourceId);

    bool operator==(const SourceSetupGuide&) const = default;
};

}  // namespace nuvik
