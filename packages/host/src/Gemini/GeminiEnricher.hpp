#pragma once
// The host's one reader of the Gemini command line's (`agy`) state on disk:
// binds `agy` processes to their conversations, summarises transcripts and
// reads transcript pages. An actor: every operation runs on its strand, and
// its caches live as long as it does. It only reads the agent's files, never
// follows a link at a file's own name, and opens nothing outside the agent's
// folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "Agents/AgentAdapters.hpp"
#include "Agents/AgentEnrichment.hpp"
#include "Agents/GeminiParsers.hpp"
#include "Files/BoundedFile.hpp"
#include "Gemini/GeminiTerminalProcess.hpp"
#include "TerminalScan/GeminiProcess.hpp"
#include "Transcripts/TailActivity.hpp"
#include "Transcripts/TranscriptReading.hpp"
#include "nuvik/model/SessionModel.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"

namespace nuvik::host {

class GeminiEnricher : public std::enable_shared_from_this<GeminiEnricher> {
public:
    struct Configuration {
        std::filesystem::path baseDirectory;  // ~/.gemini/antigravity-cli
        std::int64_t transcriptTailBytes = 4'194'304;
        std::int64_t statusTailBytes = 524'288;
        std::int64_t titleHeadBytes = 524'288;

        // What the host runs with, under the user's home folder.
        static Configuration standard(const std::filesystem::path& home);
    };

    // What the tail of one transcript says.
    struct TailSummary {
        // Absent when the file could not be opened.
        std::optional<BoundedFile::Stat> stat;
        GeminiParsers::TurnStatus status;
        std::optional<SessionModel> model;
        std::optional<std::string> lastAssistant;
        std::optional<std::string> firstPrompt;
        TailActivity activity;
        bool operator==(const TailSummary&) const = default;
    };

    static constexpr std::size_t maxTailCacheEntries = 512;
    static constexpr std::int64_t maxMetadataBytes = 4'194'304;
    static constexpr std::int64_t maxLastConversationsBytes = 1'048'576;
    static constexpr int summaryEntries = 50;
    static constexpr int headEntries = 20;

    GeminiEnricher(boost::asio::any_io_executor executor, Configuration configuration);

    const Configuration& configuration() const { return configuration_; }

    // An enrichment for every given process (a later duplicate pid wins).
    // `verifyOnly` gives bound processes only their identity, read from no
    // transcript.
    boost::asio::awaitable<std::map<std::int32_t, AgentEnrichment>> enrich(
        std::vector<GeminiProcess> processes, GeminiTerminalProcess::OpenConversations openIDs, bool verifyOnly);
    // Nothing for an id that is not a UUID or a conversation without transcript.
    boost::asio::awaitable<std::optional<std::string>> transcriptPath(std::string conversationID);
    // The newest `limit` entries within the page window (`reading.tailBytes`
    // when set); none when the file cannot be read or is not one of the
    // agent's transcripts.
    boost::asio::awaitable<std::vector<TranscriptEntry>> transcript(std::string path, int limit,
                                                                    TranscriptReading reading = {});
    boost::asio::awaitable<TailSummary> tailSummary(std::string path);
    boost::asio::awaitable<std::optional<TailActivity>> lastActivity(std::string conversationID);
    boost::asio::awaitable<std::optional<SessionModel>> observedModel(std::string conversationID);

    boost::asio::awaitable<std::size_t> tailCacheSize();

private:
    template <class Entries> struct CachedFile {
        BoundedFile::Stat stat;
        Entries entries;
    };

    template <class T, class F> boost::asio::awaitable<T> onStrand(F body);

    // On the strand.
    std::map<std::int32_t, AgentEnrichment> enrichNow(const std::vector<GeminiProcess>& processes,
                                                      const GeminiTerminalProcess::OpenConversations& openIDs,
                                                      bool verifyOnly);
    AgentEnrichment fullEnrichment(const GeminiProcess& process, const std::string& conversationID,
                                   const GeminiParsers::ConversationMeta* metadata, bool hasOpenLock);
    std::optional<std::string> pathOf(const std::string& conversationID) const;
    std::optional<Date> transcriptModified(const std::string& conversationID) const;
    bool isTranscriptPath(const std::filesystem::path& path) const;
    std::vector<TranscriptEntry> page(const std::string& path, int limit, const TranscriptReading& reading) const;
    TailSummary summaryOf(const std::string& path);
    std::map<std::string, GeminiParsers::ConversationMeta> conversationMetadata();
    std::map<std::string, std::string> lastConversations();

    TailSummary readTailSummary(const BoundedFile::Opened& file, const TailSummary* cached) const;

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    const Configuration configuration_;
    std::optional<CachedFile<std::map<std::string, GeminiParsers::ConversationMeta>>> metadataCache_;
    std::optional<CachedFile<std::map<std::string, std::string>>> lastConversationsCache_;
    std::map<std::string, TailSummary> tailCache_;
};

// The Gemini members of the adapters the terminal sources use; open
// conversations are read from the process tables under `procRoot`.
AgentAdapters geminiAdapters(std::shared_ptr<GeminiEnricher> enricher,
                             std::filesystem::path procRoot = "/proc");

}  // namespace nuvik::host
