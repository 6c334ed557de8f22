#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <sys/stat.h>

#include "Platform/SecureFile.hpp"
#include "Search/AgentSearchIndex.hpp"
#include "nuvik/text/UnicodeProperties.hpp"
#include "nuvik/text/UnicodeText.hpp"

namespace nuvik::host {

namespace {

constexpr const char* searchHead =
    "WITH hits AS MATERIALIZED (\n"
    "  SELECT files.rowid AS file, contents.rowid AS matched, MIN(rank) AS score, activity\n"
    "  FROM contents JOIN files ON files.rowid=contents.rowid/2097152 WHERE contents MATCH ?";
constexpr const char* searchTail =
    " GROUP BY files.rowid ORDER BY score, activity DESC, file LIMIT 24\n"
    ")\n"
    "SELECT (SELECT title FROM contents WHERE rowid=hits.file*2097152),\n"
    "       snippet(contents,-1,char(1),'','\xE2\x80\xA6',18),agent,session,folder,worktree,project,\n"
    "       messages,files.activity,sampled,files.path,files.cursor\n"
    "FROM hits JOIN files ON files.rowid=hits.file JOIN contents ON contents.rowid=hits.matched\n"
    "WHERE contents MATCH ?\n"
    "ORDER BY hits.score, hits.activity DESC, hits.file";

bool isWhiteSpaceOrNewline(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space and line breaks, Unicode's included, off both ends.
std::string trimmed(std::string_view words) {
    const auto scalars = text::unicodeScalars(words);
    auto isSpace = [](char32_t c) {
        return (c < 0x80 && isWhiteSpaceOrNewline(static_cast<unsigned char>(c))) || c == 0x85 || c == 0xA0 ||
               c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    };
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isSpace(scalars[begin])) ++begin;
    while (end > begin && isSpace(scalars[end - 1])) --end;
    return text::utf8FromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

bool isDecimalInteger(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

std::optional<double> parsedDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::string AgentSearchIndex::matchExpression(std::string_view trimmedQuery) {
    std::string phrase = "\"";
    for (char c : trimmedQuery) {
        if (c == '"') phrase += "\"\"";
        else phrase += c;
    }
    phrase += '"';
    return phrase;
}

std::string AgentSearchIndex::snippet(std::string_view marked) {
    constexpr char marker = '\x01';
    std::string lead;
    std::string_view after = marked;
    if (auto first = marked.find(marker); first != std::string_view::npos) {
        const auto before = marked.substr(0, first);
        after = marked.substr(first + 1);
        const auto tail = before.size() > snippetLeadBytes ? before.substr(before.size() - snippetLeadBytes) : before;
        // A cut inside a character leaves no lead at all.
        if (text::isValidUTF8(tail)) lead = std::string(tail);
    }
    std::string rest;
    rest.reserve(after.size());
    for (char c : after)
        if (c != marker) rest += c;
    return SearchTranscript::capped(lead + rest, snippetBytes);
}

AgentSearchIndex::Result<AgentSearchPage> AgentSearchIndex::searchNow(const std::string& query,
                                                                      const AgentSearchScope& scope,
                                                                      const std::vector<RepoEntry>& repos,
                                                                      const Cancelled& cancelled) {
    if (cancelled && cancelled()) return std::unexpected(AgentSearchError{AgentSearchError::Kind::cancelled, {}});
    if (!enabled_) return emptyPage(false);
    const auto refused = std::unexpected(AgentSearchError{AgentSearchError::Kind::notSupported, {}});
    if (query.size() > maxQueryBytes || hasNul(query)) return refused;

    std::string filter;
    std::optional<std::string> scopePath;
    if (const auto* worktree = std::get_if<AgentSearchScopeWorktree>(&scope)) {
        filter = " AND worktree = ?";
        scopePath = worktree->_0;
    } else if (const auto* project = std::get_if<AgentSearchScopeProject>(&scope)) {
        filter = " AND project = ?";
        scopePath = project->_0;
    }
    if (scopePath && (!scopePath->starts_with('/') || scopePath->size() > maxScopePathBytes || hasNul(*scopePath)))
        return refused;

    const std::string words = trimmed(query);
    if (words.empty()) return emptyPage(true);

    const auto deadline = Clock::now() + budget_;
    if (auto made = SecureFile::ensureDirectory(location_.parent_path()); !made)
        return std::unexpected(AgentSearchError{AgentSearchError::Kind::folder, made.error().message});
    auto db = SearchDatabase::open(location_);
    if (!db) return std::unexpected(AgentSearchError{AgentSearchError::Kind::unavailable, {}});
    if (!scan_) {
        auto scan = SearchScan::make(home_, *db, repos);
        if (!scan) return std::unexpected(AgentSearchError{AgentSearchError::Kind::unavailable, {}});
        scan_ = std::make_unique<SearchScan>(std::move(*scan));
        ++scanNumber_;
    }
    if (auto advanced = advance(*db, deadline, cancelled); !advanced) return std::unexpected(advanced.error());

    const std::string match = matchExpression(words);
    std::vector<std::string> arguments{match};
    if (scopePath) arguments.push_back(*scopePath);
    arguments.push_back(match);

    AgentSearchPage page = emptyPage(true);
    if (scan_) page.stillIndexing = true;
    auto reading = db->rows(std::string(searchHead) + filter + searchTail, arguments, [&](const SearchDatabase::Row& row) {
        if (row.size() < 12) return;
        auto agent = fromRawValue<StartAgent>(row[2]);
        if (!agent) return;
        auto session = row[3].size() == 36 ? UUID::parse(row[3]) : std::nullopt;
        if (!session) return;
        if (!isDecimalInteger(row[7])) return;
        auto activity = parsedDouble(row[8]);
        if (!activity) return;
        char* end = nullptr;
        const long long messages = std::strtoll(row[7].c_str(), &end, 10);
        if (!sourceIsCurrent(row[10], row[11], *agent)) return;
        const Date lastActivity{std::chrono::microseconds(static_cast<std::int64_t>(std::llround(*activity * 1e6)))};
        page.results.emplace_back(row[0], snippet(row[1]), *agent, row[4], row[5], row[6],
                                  static_cast<std::int64_t>(messages), row[9] == "1", lastActivity, *session);
    });
    if (!reading) return std::unexpected(AgentSearchError{AgentSearchError::Kind::unavailable, {}});
    return page;
}

AgentSearchIndex::Result<bool> AgentSearchIndex::canResumeNow(const UUID& id, StartAgent agent,
                                                              const std::string& folder) {
    struct ::stat status{};
    if (!enabled_ || ::lstat(location_.c_str(), &status) != 0) return false;
    auto db = SearchDatabase::open(location_);
    if (!db) return std::unexpected(AgentSearchError{AgentSearchError::Kind::unavailable, {}});
    std::string session = id.uuidString();
    for (auto& c : session) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::string> paths;
    auto reading = db->rows("SELECT path FROM files WHERE session=? AND agent=? AND folder=?",
                            {session, std::string(rawValue(agent)), folder},
                            [&](const SearchDatabase::Row& row) {
                                if (!row.empty()) paths.push_back(row.front());
                            });
    if (!reading) return std::unexpected(AgentSearchError{AgentSearchError::Kind::unavailable, {}});
    for (const auto& path : paths) {
        const std::filesystem::path url(path);
        bool qualifies = false;
        openTranscript(url, agent, [&](const BoundedFile::Opened& opened) {
            auto transcript = SearchTranscript::read(opened, agent);
            qualifies = transcript && transcript->folder == folder && transcript->resumableID(url) == std::optional<UUID>(id);
        });
        if (qualifies) return true;
    }
    return false;
}

}  // namespace nuvik::host
