#pragma once
// Size limits that host and clients share. The records do not enforce them:
// whoever produces a value keeps it within its limit. Characters are extended
// grapheme clusters, bytes are UTF-8 bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace nuvik::WireLimits {

// Wire core.
inline constexpr std::int64_t maxFrameBytes = 262'144;         // JSON text of one frame, either way
inline constexpr std::int64_t maxTextCharacters = 16'384;      // one transcript text
inline constexpr std::int64_t maxPreviewCharacters = 200;      // a session row's preview line
inline constexpr std::int64_t maxScreenBytes = 196'608;        // a screen's escape-sequence text
inline constexpr std::int64_t maxComposerCharacters = 32'768;  // text a client composes into a session

// Inbox rows.
inline constexpr std::int64_t maxActivityCharacters = 120;

// Subagents and starting sessions.
inline constexpr std::int64_t maxSubagents = 12;
inline constexpr std::int64_t maxSubagentIDCharacters = 64;
inline constexpr std::int64_t maxStartTargets = 32;
inline constexpr std::int64_t maxRecentConversations = 30;
inline constexpr std::int64_t maxStartBriefBytes = 16'384;

// Changes, repositories and attachments.
inline constexpr std::int64_t maxDiffLines = 2'000;
inline constexpr std::int64_t maxChangedFiles = 300;
inline constexpr std::int64_t maxPathCharacters = 1'024;
inline constexpr std::int64_t maxPullRequestChecks = 40;
inline constexpr std::int64_t maxDiffLineCharacters = 400;
inline constexpr std::int64_t maxCommitMessageCharacters = 4'096;
inline constexpr std::int64_t maxRepos = 200;
inline constexpr std::int64_t maxWorktreesPerRepo = 50;
inline constexpr std::int64_t maxRepoLogoBytes = 98'304;
inline constexpr std::int64_t maxAttachmentBytes = 20'971'520;
inline constexpr std::int64_t maxImagePreviewBytes = 20'971'520;
inline constexpr std::int64_t maxTextPreviewBytes = 524'288;
inline constexpr std::int64_t attachmentChunkBytes = 131'072;
inline constexpr std::int64_t maxThumbnailPixels = 1'024;
inline constexpr std::int64_t maxAttachmentsPerMessage = 6;
inline constexpr std::int64_t maxAttachmentNameCharacters = 120;

// Cuts `text` to at most `limit` characters, marking a cut with a trailing
// U+2026: a cut text is the first limit - 1 characters and the ellipsis, so
// exactly `limit` long for limits of 1 and above. A text within the limit
// comes back unchanged. A limit of 0 (or below) cuts any non-empty text to
// the ellipsis alone; callers pass limits of 1 and above.
std::string truncate(std::string_view text, std::int64_t limit);

}  // namespace nuvik::WireLimits
