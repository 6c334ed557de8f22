#pragma once
// The host's one reader of Codex's home folder. Codex keeps every thread in a
// rollout file of JSON lines; given the Codex processes a terminal source
// found, the enricher decides which rollout each process writes and answers
// what the session row shows about it. It also reads a thread's tail state,
// transcript and subagents for the rest of the host. It never writes there.
//
// A service on its own strand: the caches below are touched only there, and
// file reads are small and bounded, so they run on the strand too.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Agents/AgentAdapters.hpp"
#include "Agents/AgentEnrichment.hpp"
#include "Codex/CodexDiscoveryMode.hpp"
#include "Codex/CodexParsers.hpp"
#include "Codex/CodexProcess.hpp"
#include "Codex/CodexTUIInventory.hpp"
#include "Codex/CodexTerminalProcess.hpp"
#include "Files/BoundedFile.hpp"
#include "Sources/SessionSource.hpp"
#include "Transcripts/TailActivity.hpp"
#include "Transcripts/TranscriptReading.hpp"
#include "nuvik/codex/CodexConversation.hpp"

namespace nuvik::host {

class CodexEnricher : public std::enable_shared_from_this<CodexEnricher> {
public:
    using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;
    using WritablePaths = CodexTerminalProcess::WritablePaths;
    using Enrichments = std::map<std::int32_t, AgentEnrichment>;
    using Entries = std::vector<TranscriptEntry>;
    // Process id to the terminal interface that shows its thread.
    using TUIBindings = std::map<std::int32_t, CodexTUIBinding>;
    // The model Codex's state database keeps for a thread's rollout.
    using ThreadModel =
        std::function<std::optional<SessionModel>(const std::filesystem::path& base, const std::string& rollout)>;

    struct Configuration {
        std::filesystem::path baseDirectory;
        // Bytes at the end of a rollout that a transcript page reads.
        std::int64_t transcriptTailBytes = 4'194'304;
        // Bytes at the end of a rollout that the tail summary reads.
        std::int64_t statusTailBytes = 524'288;
        // Reads rollouts and the session index (links followed); the system's when null.
        std::shared_ptr<const BoundedFileIO> fileIO;
        // Empty: CodexThreadModel::read.
        ThreadModel threadModel;
        // The registrations behind Codex's control socket, by Codex's home
        // folder; empty: CodexTUIControl::read.
        std::function<boost::asio::awaitable<CodexTUIInventory>(std::filesystem::path)> tuiInventory;
        // The loopback ports a process listens on; empty: CodexTUIInventory::listeners.
        std::function<std::set<std::uint16_t>(std::int32_t)> tuiListeners;

        // The host's own: "<home>/.codex" with the standard windows.
        static Configuration forHome(const std::filesystem::path& home);
    };

    struct Rollout {
        std::string path;
        CodexParsers::SessionMeta meta;
        FileTime modified{};
        bool operator==(const Rollout&) const = default;
    };

    struct RolloutTail {
        std::optional<SessionModel> model;
        // The file status it was read at; absent when the file could not be opened.
        std::optional<BoundedFile::Stat> stat;
        CodexParsers::TurnStatus status;
        std::optional<std::string> lastAssistant;
        TailActivity activity;
        bool operator==(const RolloutTail&) const = default;
    };

    // Caches past these sizes are emptied whole before the next insert.
    static constexpr std::size_t maxTailCacheEntries = 512;
    static constexpr std::size_t maxMetaCacheEntries = 50'000;
    // Thread ids to rollout paths, of threads and of subagents.
    static constexpr std::size_t maxRememberedPaths = 4'096;

    CodexEnricher(boost::asio::any_io_executor executor, Configuration configuration);

    const Configuration& configuration() const { return configuration_; }

    // One record per process handed in (outside verifyTUI); an empty input
    // answers an empty map. `writablePaths`: the rollouts each pid holds
    // open for writing; a pid missing differs from a pid with none.
    boost::asio::awaitable<Enrichments> enrich(std::vector<CodexProcess> processes, WritablePaths writablePaths,
                                               CodexDiscoveryMode mode);
    boost::asio::awaitable<Enrichments> enrich(std::vector<CodexProcess> processes);

    boost::asio::awaitable<RolloutTail> tailSummary(std::string path);
    // Nothing when no rollout of the thread is known or found.
    boost::asio::awaitable<std::optional<RolloutTail>> threadTailSummary(std::string threadID);
    boost::asio::awaitable<std::optional<TailActivity>> lastActivity(std::string threadID);

    // Rollouts modified at or after `since`, and older ones of the threads in
    // `including`, in the order of the walk of the sessions folder.
    boost::asio::awaitable<std::vector<Rollout>> recentRollouts(Date since, std::set<std::string> including);
    boost::asio::awaitable<std::optional<std::string>> rolloutPath(std::string threadID);

    // The last `limit` entries of a rollout; a link, a missing or a
    // non-regular file gives none.
    boost::asio::awaitable<Entries> transcript(std::string path, int limit, TranscriptReading reading = {});

    boost::asio::awaitable<std::vector<SubagentSummary>> subagents(std::string parentThreadID,
                                                                  std::vector<Rollout> among);
    // Among the rollouts of the last day.
    boost::asio::awaitable<std::vector<SubagentSummary>> subagents(std::string threadID);
    // Nothing when the thread is not a known subagent of that parent.
    boost::asio::awaitable<std::optional<Entries>> subagentTranscript(std::string parentThreadID,
                                                                       std::string threadID, int limit);

    // ---- matching processes to rollouts (no state; safe from any thread)

    // Each pid's writable rollouts below "<base>/sessions/", reported through
    // the literal path even when the kernel names the resolved one; pids left
    // with none are dropped.
    WritablePaths sessionWriterPaths(const WritablePaths& writablePaths) const;
    static std::map<std::int32_t, Rollout> matchRollouts(const std::vector<CodexProcess>& processes,
                                                         const std::vector<Rollout>& rollouts,
                                                         const WritablePaths& writablePaths);
    // Whether a binding made by start times alone may be trusted.
    bool permitsLaunchMatch(const Rollout& rollout, const CodexProcess& process) const;
    // Directory keys where an unbound thread with a writer lock is written too.
    std::set<std::string> ambiguousHookDirectories(const std::vector<Rollout>& rollouts,
                                                   const std::map<std::int32_t, Rollout>& matches) const;
    // A working directory without one trailing "/" (the root stays "/").
    static std::string directoryKey(std::string_view cwd);

    // ---- terminal interfaces shown through Codex's control socket

    // The processes (at most 32) bound to the thread their terminal
    // interface shows; a port that changed during the read binds nothing.
    boost::asio::awaitable<TUIBindings> tuiBindings(std::vector<CodexProcess> processes);
    // Each bound process whose thread has one listed root rollout, begun by a
    // user in the process's folder, gets that rollout as its only writer.
    void addTUIPaths(const TUIBindings& bindings, const std::vector<CodexProcess>& processes,
                     const std::vector<Rollout>& rollouts, WritablePaths& paths) const;
    // The selected process alone, with a minimal record, when everything the
    // selection claims still holds; else nothing.
    boost::asio::awaitable<Enrichments> verifyTUI(CodexTUISelection selection, std::vector<CodexProcess> processes,
                                                  WritablePaths writers);

    // ---- past conversations of a folder, from Codex's state database

    static constexpr int maxConversationChoices = 32;
    static constexpr std::int64_t maxChoiceTitleCharacters = 120;
    // Without a thread: the folder's threads, newest first. With one: that
    // thread alone and the last `limit` entries of its rollout.
    boost::asio::awaitable<SourceResult<CodexConversationPage>> conversationPage(CodexConversationRead read,
                                                                                 std::string cwd, int limit,
                                                                                 TranscriptReading reading = {});
    // Whether a rollout's first line opens the root conversation of `thread`
    // begun in `cwd` (compared as text); `requireUserThread`: begun by a user.
    static bool isRootRollout(std::string_view line, const UUID& thread, std::string_view cwd,
                              bool requireUserThread);

private:
    template <class T, class F> boost::asio::awaitable<T> onStrand(F body);

    const BoundedFileIO& fileIO() const;
    std::filesystem::path sessionsFolder() const { return configuration_.baseDirectory / "sessions"; }
    std::filesystem::path lockFolder() const { return configuration_.baseDirectory / "thread-writer-locks"; }
    bool lockFileExists(const std::string& threadID) const;

    Enrichments enrichNow(const std::vector<CodexProcess>& processes, const WritablePaths& writablePaths,
                          const CodexDiscoveryMode& mode, const TUIBindings& tui);
    bool hasWriterLocks(const CodexDiscoveryMode& mode) const;
    // On the strand: the TUI steps suspend while the control socket is read.
    boost::asio::awaitable<TUIBindings> tuiBindingsHere(std::vector<CodexProcess> processes);
    boost::asio::awaitable<Enrichments> verifyTUIHere(CodexTUISelection selection,
                                                      std::vector<CodexProcess> processes, WritablePaths writers);
    std::set<std::uint16_t> listenersOf(std::int32_t pid) const;
    bool isTUIRoot(const std::string& path, const UUID& thread, const std::string& cwd) const;

    struct IndexedConversation {
        CodexConversationPage::Choice choice;
        std::string path;
    };
    SourceResult<std::vector<IndexedConversation>> indexedConversations(const std::string& cwd,
                                                                        const std::optional<UUID>& thread) const;
    SourceResult<CodexConversationPage> conversationPageNow(const CodexConversationRead& read, const std::string& cwd,
                                                            int limit, const TranscriptReading& reading) const;
    AgentEnrichment enrichment(const Rollout& rollout, const std::map<std::string, std::string>& names);

    std::optional<CodexParsers::SessionMeta> meta(const std::string& path);
    std::vector<Rollout> recentRolloutsNow(FileTime since, const std::set<std::string>& including);
    std::optional<std::string> rolloutPathNow(const std::string& threadID) const;
    std::map<std::string, std::string> threadNames();

    RolloutTail tailSummaryNow(const std::string& path);
    std::optional<RolloutTail> threadTailSummaryNow(const std::string& threadID);
    Entries transcriptNow(const std::string& path, int limit, const TranscriptReading& reading) const;
    Entries transcriptOfOpened(int descriptor, std::uint64_t size, int limit, const TranscriptReading& reading) const;

    std::vector<SubagentSummary> subagentsNow(const std::string& parentThreadID, const std::vector<Rollout>& among);

    struct IndexCache {
        BoundedFile::Stat stat;
        std::map<std::string, std::string> names;
    };
    struct SubagentRollout {
        std::string parent;
        std::string path;
    };

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    Configuration configuration_;
    std::map<std::string, CodexParsers::SessionMeta> metaCache_;
    std::optional<IndexCache> indexCache_;
    std::map<std::string, RolloutTail> tailCache_;
    std::map<std::string, SubagentRollout> subagentRollouts_;
    std::map<std::string, std::string> rolloutPaths_;
};

// The Codex members of the adapters the terminal sources use: processes bound
// in the standard mode from the rollouts they hold open (listed here), their
// transcripts and their subagents' transcripts. The Claude members stay empty.
AgentAdapters codexAdapters(std::shared_ptr<CodexEnricher> enricher);

}  // namespace nuvik::host
