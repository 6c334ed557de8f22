#pragma once
// The host's catalog of repositories and plain folders where agents worked,
// and one repository's logo image. The records do not enforce the limits:
// producers and receivers cut catalogs and refuse large logos.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct WorktreeEntry {
    std::string path;  // absolute
    std::optional<std::string> branch;
    bool isMain = false;
    bool operator==(const WorktreeEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(WorktreeEntry, (), (path, branch, isMain))
NUVIK_WIRE_CODABLE(WorktreeEntry);

struct RepoLogoInfo {
    std::string hash;  // 16 lower-case hex digits: the first 8 bytes of SHA-256
    std::string contentType;
    std::int64_t byteCount = 0;
    bool operator==(const RepoLogoInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(RepoLogoInfo, (), (hash, contentType, byteCount))
NUVIK_WIRE_CODABLE(RepoLogoInfo);

struct RepoEntry {
    enum class Kind { git, folder, unknown };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, git, folder, unknown)

    std::string id;  // the absolute path of the repository root or folder
    std::string name;
    Kind kind = Kind::unknown;
    std::optional<std::vector<WorktreeEntry>> worktrees;
    std::optional<Date> lastSeenAt;
    std::optional<RepoLogoInfo> logo;
    bool operator==(const RepoEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(RepoEntry, (), (id, name, kind, worktrees, lastSeenAt, logo))
NUVIK_WIRE_RAW_ENUM_CODABLE(RepoEntry::Kind);
NUVIK_WIRE_CODABLE(RepoEntry);

struct RepoCatalog {
    std::vector<RepoEntry> repos;
    Date asOf{};
    bool operator==(const RepoCatalog&) const = default;
};
BOOST_DESCRIBE_STRUCT(RepoCatalog, (), (repos, asOf))
NUVIK_WIRE_CODABLE(RepoCatalog);

struct RepoLogo {
    std::string repoId;
    std::string hash;
    std::string contentType;
    Data data;
    bool operator==(const RepoLogo&) const = default;
};
BOOST_DESCRIBE_STRUCT(RepoLogo, (), (repoId, hash, contentType, data))
NUVIK_WIRE_CODABLE(RepoLogo);

}  // namespace nuvik
