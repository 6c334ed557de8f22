#include <dirent.h>
#include <sys/stat.h>

#include "Files/BoundedFile.hpp"
#include "Repos/RepoCatalogParsers.hpp"
#include "Repos/RepoCatalogReader.hpp"

namespace nuvik::host {
namespace {

// Names of one folder level, hidden ones included, in listing order.
std::vector<std::string> listing(const std::string& path, std::size_t limit) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (names.size() < limit) {
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

}  // namespace

std::vector<RepoCatalogReader::Sighting> RepoCatalogReader::scanClaudeProjects(Date since) {
    std::lock_guard lock(claudeMutex_);
    std::vector<Sighting> sightings;
    const std::string projects = configuration_.claudeDirectory + "/projects";
    for (const auto& name : listing(projects, maxProjectFolders)) {
        if (name.starts_with('.')) continue;
        const std::string folder = projects + "/" + name;
        std::optional<std::string> newest;
        FileTime newestTime{};
        std::size_t transcripts = 0;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (transcripts < maxTranscriptsPerFolder) {
            dirent* entry = ::readdir(dir);
            if (!entry) break;
            std::string_view file = entry->d_name;
            if (!file.ends_with(".jsonl")) continue;
            ++transcripts;
            const std::string path = folder + "/" + std::string(file);
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0) continue;
            const FileTime modified{std::chrono::seconds{status.st_mtim.tv_sec} +
                                    std::chrono::nanoseconds{status.st_mtim.tv_nsec}};
            // Of equal times the first listed wins.
            if (!newest || modified > newestTime) {
                newest = path;
                newestTime = modified;
            }
        }
        ::closedir(dir);
        if (!newest) continue;
        const Date time = std::chrono::floor<Date::duration>(newestTime);
        if (newestTime < since) continue;

        auto known = claudeCwds_.find(folder);
        if (known == claudeCwds_.end()) {
            auto head = BoundedFile::head(*newest, transcriptHeadBytes, SystemFileIO::linksFollowed());
            if (!head) continue;
            auto cwd = RepoCatalogParsers::claudeCwd(*head);
            if (!cwd) continue;
            known = claudeCwds_.emplace(folder, std::move(*cwd)).first;
        }
        sightings.push_back(Sighting{known->second, time});
    }
    return sightings;
}

}  // namespace nuvik::host
