#include "nuvik/zmx/ZmxInstallation.hpp"

namespace nuvik {
namespace {

// Splits on one separator, dropping empty pieces.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The second field of the only line whose first field is `name`, when that
// line has exactly two fields.
std::optional<std::string_view> soleValue(const std::vector<std::vector<std::string_view>>& lines,
                                          std::string_view name) {
    const std::vector<std::string_view>* found = nullptr;
    for (const auto& fields : lines) {
        if (fields.front() != name) continue;
        if (found) return std::nullopt;
        found = &fields;
    }
    if (!found || found->size() != 2) return std::nullopt;
    return (*found)[1];
}

}  // namespace

std::optional<ZmxInstallation> ZmxInstallation::make(std::string executable, std::string_view versionOutput) {
    std::vector<std::vector<std::string_view>> lines;
    for (std::string_view line : splitDroppingEmpty(versionOutput, '\n')) {
        auto fields = splitDroppingEmpty(line, '\t');
        if (!fields.empty()) lines.push_back(std::move(fields));
    }

    auto version = soleValue(lines, "zmx");
    if (!version) return std::nullopt;
    ABI abi;
    if (*version == "0.8.1") abi = ABI::packed081;
    else if (*version == "1.0.0" || *version == "1.0.1" || *version == "1.0.2") abi = ABI::version1;
    else return std::nullopt;

    auto directory = soleValue(lines, "socket_dir");
    if (!directory || !directory->starts_with('/')) return std::nullopt;

    return ZmxInstallation{abi, std::move(executable), std::filesystem::path(*directory)};
}

std::vector<std::string> ZmxInstallation::candidates(const std::filesystem::path& home) {
    return {
        (home / ".local/bin/zmx").string(),
        "/opt/homebrew/bin/zmx",
        "/usr/local/bin/zmx",
        std::string(bundled),
    };
}

}  // namespace nuvik
