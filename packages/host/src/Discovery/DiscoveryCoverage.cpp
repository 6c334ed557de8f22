#include "Discovery/DiscoveryCoverage.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace nuvik::host {

DiscoveryCoverage::Inventory DiscoveryCoverage::snapshot() const {
    std::lock_guard lock(mutex_);
    return evidence_;
}

void DiscoveryCoverage::incomplete(DiscoveryCoverage* current) {
    if (!current) return;
    std::lock_guard lock(current->mutex_);
    current->evidence_.complete = false;
}

void DiscoveryCoverage::scannedSystemProcesses(DiscoveryCoverage* current) {
    if (!current) return;
    std::lock_guard lock(current->mutex_);
    current->evidence_.scannedSystemProcesses = true;
}

void DiscoveryCoverage::recordAgentProcess(DiscoveryCoverage* current, std::int32_t pid,
                                           const std::optional<ResumeConversation>& conversation) {
    if (!current) return;
    std::lock_guard lock(current->mutex_);
    if (conversation) {
        current->evidence_.live.insert(*conversation);
        current->evidence_.identified.insert(pid);
    } else {
        current->evidence_.unidentified.insert(pid);
    }
}

std::vector<Json> DiscoveryCoverage::rows(DiscoveryCoverage* current, const Json& object, const std::string& key,
                                          std::size_t limit) {
    const Json* list = nullptr;
    if (object.is_object())
        if (auto it = object.find(key); it != object.end() && it->is_array()) list = &*it;
    bool allObjects = list && std::all_of(list->begin(), list->end(), [](const Json& row) { return row.is_object(); });
    if (!allObjects) {
        incomplete(current);
        return {};
    }
    if (limit < list->size()) incomplete(current);
    std::vector<Json> rows;
    for (std::size_t i = 0; i < list->size() && i < limit; ++i) rows.push_back((*list)[i]);
    return rows;
}

std::vector<std::string> DiscoveryCoverage::names(DiscoveryCoverage* current, const std::filesystem::path& directory) {
    std::error_code ec;
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) incomplete(current);
        return {};
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        incomplete(current);
        return {};
    }
    return names;
}

}  // namespace nuvik::host
