#pragma once
// One pass of the agent-session search over the transcript folders of the
// home: Claude Code projects first, then Codex sessions, each newest first,
// then the indexed files the pass did not meet again. It also places a
// working folder into a worktree and project of the repository catalog and
// supplies Codex thread names as titles. One directory entry per step, so a
// step is always short; it never writes the database.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Search/SearchDatabase.hpp"
#include "nuvik/repos/RepoCatalog.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik::host {

// One row of the index's file table, as read.
struct SearchCursor {
    std::string rowID;
    std::string stamp;
    std::string session;
    std::string folder;
    std::string tree;
    std::string project;
    std::string catalogTitle;
    bool operator==(const SearchCursor&) const = default;
};

class SearchScan {
public:
    using FileTime = std::chrono::system_clock::time_point;

    static constexpr std::size_t maxVisitedPerRoot = 10'000;
    static constexpr std::size_t maxFilesPerRoot = 1'024;
    static constexpr std::int64_t codexIndexBytes = 1'048'576;
    static constexpr std::string_view worktreeMarker = "/.claude/worktrees/";

    struct File {
        std::filesystem::path url;
        StartAgent agent = StartAgent::claude;
        bool operator==(const File&) const = default;
    };
    struct Obsolete {
        std::string path;
        SearchCursor cursor;
        bool operator==(const Obsolete&) const = default;
    };
    struct Enumerating {
        bool operator==(const Enumerating&) const = default;
    };
    struct Finished {
        bool operator==(const Finished&) const = default;
    };
    using Step = std::variant<File, Obsolete, Enumerating, Finished>;

    struct Place {
        std::string tree;
        std::string project;
        bool operator==(const Place&) const = default;
    };

    // Reads the file table once; fails when it cannot.
    static std::expected<SearchScan, SearchDatabase::Failure> make(std::filesystem::path home, SearchDatabase& db,
                                                                   const std::vector<RepoEntry>& repos);

    // One step. The caller takes a handed-out file off `pending` and
    // `previous`, and an obsolete path off `previous`; until then the same
    // step comes again.
    Step next();

    // The Codex thread name of a conversation, as one line; "" for other agents.
    std::string title(const std::string& session, StartAgent agent) const;
    Place place(const std::string& folder) const;

    // Indexed files not met yet in this pass, by path.
    std::map<std::string, SearchCursor> previous;
    // Files of the current root still to hand out; the next is the last.
    std::vector<std::filesystem::path> pending;

private:
    struct Enumeration;
    explicit SearchScan(std::filesystem::path home);
    void consider(const std::filesystem::directory_entry& entry, int depth);
    void closeRoot();

    std::filesystem::path home_;
    std::map<std::string, std::string> names_;
    std::vector<Place> places_;
    // Taken from the end.
    std::vector<std::pair<std::string, StartAgent>> roots_;
    std::shared_ptr<Enumeration> iterator_;
    StartAgent agent_ = StartAgent::claude;
    std::size_t visited_ = 0;
    std::vector<std::pair<std::filesystem::path, FileTime>> candidates_;
};

}  // namespace nuvik::host
