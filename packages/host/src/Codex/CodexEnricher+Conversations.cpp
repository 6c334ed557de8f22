#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Codex/CodexEnricher+Internal.hpp"
#include "Files/ReadOnlySQLite.hpp"
#include "Hooks/JSONValue.hpp"

namespace nuvik::host {

namespace {

constexpr std::int64_t maxFirstLineBytes = 1'048'576;
constexpr std::string_view indexUnavailable = "Codex conversation index unavailable";

SourceFailure unavailableIndex() { return SourceError::commandFailed(std::string(indexUnavailable)); }
SourceFailure stale() { return SourceError::stalePrompt(); }

std::string lowerText(const UUID& uuid) {
    std::string text = uuid.uuidString();
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string statement(bool withThread) {
    std::string sql = "SELECT id, substr(title, 1, 120), updated_at, rollout_path FROM threads\n"
                      "WHERE cwd = ?1 AND archived = 0 AND (agent_path IS NULL OR agent_path = '/root')\n"
                      "  AND length(CAST(id AS BLOB)) = 36 AND length(CAST(rollout_path AS BLOB)) BETWEEN 1 AND 4096\n"
                      "  ";
    if (withThread) sql += "AND id = ?2";
    sql += "\nORDER BY updated_at DESC, id LIMIT 32";
    return sql;
}

// "YYYY/MM/DD/rollout-<letters, digits, dashes>.jsonl", digits for the dates, whole.
bool isDatedRollout(std::string_view relative) {
    const auto digits = [&](std::size_t count) {
        if (relative.size() < count + 1) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(relative[i]))) return false;
        if (relative[count] != '/') return false;
        relative.remove_prefix(count + 1);
        return true;
    };
    if (!digits(4) || !digits(2) || !digits(2)) return false;
    constexpr std::string_view prefix = "rollout-";
    constexpr std::string_view suffix = ".jsonl";
    if (!relative.starts_with(prefix) || !relative.ends_with(suffix)) return false;
    const auto name = relative.substr(prefix.size(), relative.size() - prefix.size() - suffix.size());
    if (name.empty() || relative.size() < prefix.size() + suffix.size()) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

struct Finalize {
    void operator()(::sqlite3_stmt* statement) const { ::sqlite3_finalize(statement); }
};

std::optional<std::string> columnText(::sqlite3_stmt* statement, int column) {
    if (::sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = ::sqlite3_column_text(statement, column);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(::sqlite3_column_bytes(statement, column)));
}

struct Row {
    std::string id;
    std::optional<std::string> title;
    std::int64_t updatedAt = 0;
    std::optional<std::string> rolloutPath;
};

// What the query failed at: the index as a whole, or the binding of the request.
enum class QueryFailure { index, binding };

std::expected<std::vector<Row>, QueryFailure> queryRows(const std::filesystem::path& database, bool hasWAL,
                                                        const std::string& cwd, const std::optional<UUID>& thread) {
    auto connection = ReadOnlySQLite::openSQLite3(database, hasWAL);
    if (!connection) return std::unexpected(QueryFailure::index);
    const std::string sql = statement(thread.has_value());
    ::sqlite3_stmt* raw = nullptr;
    if (::sqlite3_prepare_v2(connection->handle(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
            SQLITE_OK ||
        !raw)
        return std::unexpected(QueryFailure::index);
    std::unique_ptr<::sqlite3_stmt, Finalize> prepared{raw};
    if (::sqlite3_bind_text(raw, 1, cwd.c_str(), static_cast<int>(cwd.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return std::unexpected(QueryFailure::binding);
    if (thread) {
        const std::string id = lowerText(*thread);
        if (::sqlite3_bind_text(raw, 2, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            return std::unexpected(QueryFailure::binding);
    }
    std::vector<Row> rows;
    int stepped = SQLITE_ROW;
    while ((stepped = ::sqlite3_step(raw)) == SQLITE_ROW) {
        Row row;
        row.id = columnText(raw, 0).value_or("");
        row.title = columnText(raw, 1);
        row.updatedAt = ::sqlite3_column_int64(raw, 2);
        row.rolloutPath = columnText(raw, 3);
        rows.push_back(std::move(row));
    }
    if (stepped != SQLITE_DONE) return std::unexpected(QueryFailure::index);
    return rows;
}

}  // namespace

bool CodexEnricher::isRootRollout(std::string_view line, const UUID& thread, std::string_view cwd,
                                  bool requireUserThread) {
    const auto record = JSONValue::decode(line);
    if (!record || !record->isObject()) return false;
    const auto* type = (*record)["type"];
    const auto* payload = (*record)["payload"];
    if (!type || type->stringValue() != "session_meta" || !payload || !payload->isObject()) return false;

    const auto* id = (*payload)["id"];
    const auto idText = id ? id->stringValue() : std::nullopt;
    const auto parsed = idText ? UUID::parse(*idText) : std::nullopt;
    if (!parsed || *parsed != thread) return false;
    const auto* folder = (*payload)["cwd"];
    if (!folder || folder->stringValue() != std::string(cwd)) return false;

    if (requireUserThread) {
        const auto* source = (*payload)["thread_source"];
        if (source && !source->isNull() && source->stringValue() != "user") return false;
    }
    if (const auto* source = (*payload)["source"]; source && source->isObject()) {
        if ((*source)["subAgent"] || (*source)["subagent"]) return false;
    }
    if (const auto* parent = (*payload)["parent_thread_id"]; parent && !parent->isNull()) return false;
    if (const auto* agentPath = (*payload)["agent_path"];
        agentPath && !agentPath->isNull() && agentPath->stringValue() != "/root")
        return false;
    return true;
}

SourceResult<std::vector<CodexEnricher::IndexedConversation>> CodexEnricher::indexedConversations(
    const std::string& cwd, const std::optional<UUID>& thread) const {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(configuration_.baseDirectory.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(stale());
    const std::string realBase = resolved.get();

    // Codex may be writing the database: read a consistent private copy, and
    // never make files (a journal, a lock) in Codex's folder.
    std::optional<QueryFailure> failure;
    auto queried = ReadOnlySQLite::withSnapshot(
        realBase, {"state_5.sqlite"}, ReadOnlySQLite::defaultMaxBytes,
        [&](const std::filesystem::path& copy,
            bool hasWAL) -> std::expected<std::vector<Row>, ReadOnlySQLiteError> {
            auto rows = queryRows(copy, hasWAL, cwd, thread);
            if (!rows) {
                failure = rows.error();
                return std::unexpected(ReadOnlySQLiteError::queryFailed("query failed"));
            }
            return std::move(*rows);
        });
    if (!queried) return std::unexpected(failure == QueryFailure::binding ? stale() : unavailableIndex());

    const std::string configuredRoot = (configuration_.baseDirectory / "sessions").string() + "/";
    const std::string realRoot = realBase + "/sessions/";

    std::vector<IndexedConversation> conversations;
    for (const auto& row : *queried) {
        const auto id = UUID::parse(row.id);
        if (!id || !row.rolloutPath) continue;
        std::string relative;
        if (row.rolloutPath->starts_with(configuredRoot)) {
            relative = row.rolloutPath->substr(configuredRoot.size());
        } else if (row.rolloutPath->starts_with(realRoot)) {
            relative = row.rolloutPath->substr(realRoot.size());
        } else {
            continue;
        }
        if (!isDatedRollout(relative)) continue;
        if (CodexParsers::threadID(relative) != lowerText(*id)) continue;

        IndexedConversation conversation;
        conversation.choice.id = *id;
        conversation.choice.title = row.title ? CodexParsers::oneLine(*row.title, maxChoiceTitleCharacters) : "";
        conversation.choice.updatedAt = Date(std::chrono::seconds(row.updatedAt));
        // Never the stored text: the path is rebuilt beneath the real folder.
        conversation.path = realRoot + relative;
        conversations.push_back(std::move(conversation));
    }
    return conversations;
}

SourceResult<CodexConversationPage> CodexEnricher::conversationPageNow(const CodexConversationRead& read,
                                                                       const std::string& cwd, int limit,
                                                                       const TranscriptReading& reading) const {
    auto listed = indexedConversations(cwd, read.thread);
    if (!listed) return std::unexpected(listed.error());
    CodexConversationPage page;
    page.read = read;
    if (!read.thread) {
        for (auto& conversation : *listed) page.choices.push_back(std::move(conversation.choice));
        return page;
    }
    if (listed->size() != 1 || listed->front().choice.id != *read.thread) return std::unexpected(stale());
    const auto& conversation = listed->front();

    // The path was rebuilt beneath the real base folder, so refusing links
    // below it refuses links anywhere in the path.
    std::error_code error;
    const auto realBase = std::filesystem::canonical(configuration_.baseDirectory, error);
    if (error) return std::unexpected(stale());
    std::optional<SourceResult<Entries>> outcome;
    const bool opened = BoundedFile::open(realBase, conversation.path, [&](const BoundedFile::Opened& file) {
        struct ::stat status {};
        if (::fstat(file.descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
            outcome = std::unexpected(stale());
            return true;
        }
        const auto head = file.read(0, maxFirstLineBytes);
        if (!head) {
            outcome = std::unexpected(SourceFailure(SourceError::commandFailed("Codex rollout could not be read")));
            return true;
        }
        const auto lineFeed = head->find('\n');
        if (lineFeed == std::string::npos ||
            !isRootRollout(std::string_view(*head).substr(0, lineFeed), *read.thread, cwd, false)) {
            outcome = std::unexpected(stale());
            return true;
        }
        const auto size = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
        outcome = transcriptOfOpened(file.descriptor, size, limit, reading);
        return true;
    });
    if (!opened || !outcome) return std::unexpected(stale());
    if (!*outcome) return std::unexpected(outcome->error());
    page.choices.push_back(conversation.choice);
    page.entries = std::move(**outcome);
    return page;
}

boost::asio::awaitable<SourceResult<CodexConversationPage>> CodexEnricher::conversationPage(
    CodexConversationRead read, std::string cwd, int limit, TranscriptReading reading) {
    auto self = shared_from_this();
    auto body = [self, read = std::move(read), cwd = std::move(cwd), limit,
                 reading = std::move(reading)]() -> boost::asio::awaitable<SourceResult<CodexConversationPage>> {
        co_return self->conversationPageNow(read, cwd, limit, reading);
    };
    auto op = onStrand<SourceResult<CodexConversationPage>>(std::move(body));
    co_return co_await std::move(op);
}

}  // namespace nuvik::host
