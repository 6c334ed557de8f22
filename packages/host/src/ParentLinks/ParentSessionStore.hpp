#pragma once
// Links from a session to the live session it was started under, shown in
// the rows as `parentSessionId`, and "parent-sessions.json".
//
// The registry owns one store and uses it only from its own executor:
// `record` from its linkParent (then it recomputes), `apply` on the rows of
// every recompute, `validateOptionalParent` before a start with a parent.
//
// A child that is not yet a live session when linked gets `pendingWait` to
// appear. A child that was seen (or whose link was loaded from the file) and
// then goes missing keeps its link for `missingGrace`, counted from the first
// recompute that misses it: sources drop out for a pass, a failed load or a
// restart of the host, and the link must outlive that.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

class ParentSessionStore {
public:
    static constexpr std::string_view fileName = "parent-sessions.json";
    static constexpr std::size_t maxLinks = 1000;
    static constexpr std::chrono::seconds pendingWait{30};
    static constexpr std::chrono::seconds missingGrace{std::chrono::hours(24)};

    static inline const std::string invalidChildMessage = "Invalid child session id.";
    static inline const std::string invalidParentMessage = "Invalid parent session id.";
    static inline const std::string ownParentMessage = "A session cannot be its own parent.";
    static inline const std::string cycleMessage = "Parent link would form a cycle.";
    static inline const std::string tooManyMessage = "Too many parent session links.";

    // "parent-sessions.json" in the state directory; none without one.
    static std::optional<std::filesystem::path> fileLocation(const std::optional<std::filesystem::path>& stateDirectory);

    // The links of the file: the 1,000 smallest child ids whose child and
    // parent are valid ids and differ. Empty when there is no file location
    // or the file cannot be read or is not an object of strings.
    static std::map<std::string, std::string> load(const std::optional<std::filesystem::path>& file);

    // Loads the file; nothing is pending or missing yet.
    explicit ParentSessionStore(std::optional<std::filesystem::path> file);

    // Adds or replaces the link of `childId`. `isLive`: the child is among
    // the published rows now. Refusals change nothing. Saves the file.
    std::expected<void, WireError> record(const std::string& childId, const std::string& parentId, bool isLive,
                                          Date at);

    // Sets `parentSessionId` on the linked rows and drops the links whose
    // child is gone for good; saves when it dropped any.
    void apply(std::map<std::string, SessionSummary>& sessions, Date now);

    std::optional<std::string> parentSessionId(const std::string& childId) const;

    // Checks the parent requested for a new session against the published
    // rows `merged`: nothing for nothing, the id when it is valid and live.
    static std::expected<std::optional<std::string>, WireError> validateOptionalParent(
        const std::optional<std::string>& parentId, const std::map<std::string, SessionSummary>& merged);

    const std::map<std::string, std::string>& links() const { return links_; }
    const std::map<std::string, Date>& pendingUntil() const { return pendingUntil_; }
    const std::map<std::string, Date>& missingSince() const { return missingSince_; }
    const std::optional<std::filesystem::path>& file() const { return fileURL_; }

private:
    bool wouldCycle(const std::string& child, const std::string& parent) const;
    void save() const;

    std::map<std::string, std::string> links_;
    std::map<std::string, Date> pendingUntil_;
    std::map<std::string, Date> missingSince_;
    std::optional<std::filesystem::path> fileURL_;
};

}  // namespace nuvik::host
