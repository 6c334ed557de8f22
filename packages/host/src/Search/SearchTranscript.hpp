#pragma once
// What the agent-session search keeps of one Claude Code or Codex transcript:
// the conversation's id and folder, its titles and first prompt, the visible
// texts of its messages and its last activity. Reading is bounded: at most
// 2 MiB of a file is held (head and tail of a larger one), long lines are
// never parsed, and every kept message is at most 4 KiB.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Files/BoundedFile.hpp"
#include "nuvik/WireCoding.hpp"
#include "nuvik/start/StartAgent.hpp"

namespace nuvik::host {

struct SearchTranscript {
    static constexpr std::uint64_t wholeFileBytes = 2'097'152;
    static constexpr std::uint64_t sampleBytes = 1'048'576;
    static constexpr std::size_t maxLineBytes = 524'288;
    static constexpr std::size_t maxMessageBytes = 4'096;
    static constexpr std::size_t maxTitleBytes = 256;
    static constexpr std::int64_t oneLineCharacters = 120;
    static constexpr std::size_t maxFolderBytes = 1'024;

    // Set only together with `folder`, by the first record naming both validly.
    std::optional<UUID> id;
    std::string folder;
    std::string customTitle;
    std::string aiTitle;
    std::string firstPrompt;
    std::vector<std::string> messages;
    std::optional<Date> lastActivity;
    bool subagent = false;
    // Only part of the transcript's text is held; never reset.
    bool sampled = false;

    // Whether the calling task was cancelled; parsing stops before the next line.
    using Cancelled = std::function<bool()>;

    // The transcript of an opened file: `claude` reads Claude Code records,
    // any other agent Codex ones. Nothing when a read of the file fails.
    static std::optional<SearchTranscript> read(const BoundedFile::Opened& opened, StartAgent agent,
                                                const Cancelled& cancelled = {});
    // The records of a block of JSON lines, added to this value.
    void parse(std::string_view bytes, StartAgent agent, const Cancelled& cancelled = {});

    // The id to resume the conversation of the file at `url` with: none for a
    // subagent thread, or when the file's name does not end with the id.
    std::optional<UUID> resumableID(const std::filesystem::path& url) const;

    // The longest prefix of at most `bytes` UTF-8 bytes ending on a character boundary.
    static std::string capped(std::string_view text, std::size_t bytes);
    // White-space runs made single spaces, cut to 120 characters with "…".
    static std::string oneLine(std::string_view text);

    bool operator==(const SearchTranscript&) const = default;

private:
    void claudeRecord(const Json& record);
    void codexRecord(const Json& record);
    void identity(const Json& id, const Json& cwd);
    void append(const std::optional<std::string>& text, bool user, const Json& time);
};

}  // namespace nuvik::host
