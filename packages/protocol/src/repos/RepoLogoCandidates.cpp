#include "nuvik/repos/RepoLogoCandidates.hpp"

#include <algorithm>
#include <utility>

#include "nuvik/text/TextForms.hpp"

namespace nuvik::RepoLogoCandidates {

std::vector<std::string> appDirectories(const std::vector<std::string>& names) {
    // UTF-8 byte order is scalar order, so the NFC forms compare as bytes.
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& name : names)
        if (!name.starts_with('.')) keyed.emplace_back(text::canonicalComposed(name), name);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (keyed.size() > maxAppDirectories) keyed.resize(maxAppDirectories);
    std::vector<std::string> out;
    for (auto& [key, name] : keyed) out.push_back(std::move(name));
    return out;
}

std::vector<std::string> paths(const std::vector<std::string>& appNames) {
    std::vector<std::string> out(root.begin(), root.end());
    for (const auto& dir : appDirectories(appNames))
        for (auto candidate : app) out.push_back("apps/" + dir + "/" + std::string(candidate));
    return out;
}

}  // namespace nuvik::RepoLogoCandidates
