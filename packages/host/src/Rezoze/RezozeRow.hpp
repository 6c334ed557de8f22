#pragma once
// One status row of a keeper: what the terminal's program last reported
// about itself, as one strictly checked line, and the session row made of it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/status/ProgramStatusState.hpp"

namespace nuvik::host {

struct ProgramStatusReport {
    ProgramStatusState state = ProgramStatusState::idle;
    std::string id;
    std::optional<ProgramStatusKind> kind;
    std::optional<int> progress;
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<std::string> msg;
    bool operator==(const ProgramStatusReport&) const = default;
};

struct RezozeRow {
    static constexpr std::size_t maxLineBytes = 2399;

    // Absent for the row "none".
    std::optional<ProgramStatusReport> report;

    // Any rule broken: none. The line is taken without its line feed.
    static std::optional<RezozeRow> parse(std::string_view line);
    // The session row of `id`; `previous` keeps its time while the state holds.
    SessionSummary session(const std::string& id, const std::optional<SessionSummary>& previous, Date now) const;

    // A title or message field: valid UTF-8 of at most `limit` bytes without
    // control or line-separating characters; format characters removed
    // (except joiners inside emoji sequences), blanks trimmed; empty: none.
    static std::optional<std::optional<std::string>> label(std::string_view bytes, std::size_t limit);

    bool operator==(const RezozeRow&) const = default;
};

}  // namespace nuvik::host
