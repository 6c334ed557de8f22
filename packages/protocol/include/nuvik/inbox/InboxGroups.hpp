#pragma once
// The user's own groups of the session inbox: folders and pinned sessions
// filed under named, optionally tinted groups.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "nuvik/WireCoding.hpp"

namespace nuvik {

struct SessionSummary;

enum class InboxGroupTint { slate, stone, sand };
BOOST_DESCRIBE_ENUM(InboxGroupTint, slate, stone, sand)
NUVIK_WIRE_RAW_ENUM_CODABLE(InboxGroupTint);

struct InboxGroupDefinition {
    UUID id;
    std::string name;
    std::optional<InboxGroupTint> tint;

    bool operator==(const InboxGroupDefinition&) const = default;
};
BOOST_DESCRIBE_STRUCT(InboxGroupDefinition, (), (id, name, tint))
NUVIK_WIRE_CODABLE(InboxGroupDefinition);

// A folder, filed by the key that session rows carry as repoRoot (else cwd).
struct InboxGroupMemberFolder {
    static constexpr std::string_view wireCase = "folder";
    std::string repoId;
    bool operator==(const InboxGroupMemberFolder&) const = default;
};
BOOST_DESCRIBE_STRUCT(InboxGroupMemberFolder, (), (repoId))

struct InboxGroupMemberPinnedSession {
    static constexpr std::string_view wireCase = "pinnedSession";
    std::string sessionId;
    bool operator==(const InboxGroupMemberPinnedSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(InboxGroupMemberPinnedSession, (), (sessionId))

struct InboxGroupMember : std::variant<InboxGroupMemberFolder, InboxGroupMemberPinnedSession> {
    using variant::variant;
};
NUVIK_WIRE_CODABLE(InboxGroupMember);

struct InboxGroups {
    static constexpr std::int64_t wireVersion = 1;
    static constexpr std::int64_t maxGroups = 64;
    static constexpr std::int64_t maxNameCharacters = 80;
    // Entries of folders and pinnedSessions together.
    static constexpr std::int64_t maxMembers = 512;

    std::vector<InboxGroupDefinition> groups;
    std::map<std::string, UUID> folders;
    std::map<std::string, UUID> pinnedSessions;

    // The group a session row falls in: its pinned entry when shown pinned,
    // else the entry of its folder key (repoRoot before cwd).
    std::optional<UUID> groupID(const std::string& sessionId, const std::optional<std::string>& repoRoot,
                                const std::optional<std::string>& cwd, bool isPinned) const;
    std::optional<UUID> groupID(const SessionSummary& row, bool isPinned) const;

    bool operator==(const InboxGroups&) const = default;
};
BOOST_DESCRIBE_STRUCT(InboxGroups, (), (groups, folders, pinnedSessions))
NUVIK_WIRE_CODABLE(InboxGroups);

}  // namespace nuvik
