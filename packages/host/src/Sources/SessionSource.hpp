#pragma once
// A place where agent sessions live (a multiplexer, terminal windows, an agent
// workspace). The registry asks it for its sessions, follows its changes and
// hands it every client action on one of them, by the source's own session id.
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Agents/ChangeSignal.hpp"
#include "Sources/AgentLaunch.hpp"
#include "Transcripts/TranscriptReading.hpp"
#include "nuvik/permission/PermissionRequest.hpp"
#include "nuvik/repos/RepoCatalog.hpp"
#include "nuvik/session/ScreenSnapshot.hpp"
#include "nuvik/session/SessionSummary.hpp"
#include "nuvik/start/StartOptions.hpp"
#include "nuvik/terminal/TerminalHistory.hpp"
#include "nuvik/terminal/TerminalKey.hpp"
#include "nuvik/transcript/TranscriptEntry.hpp"
#include "nuvik/wire/WireError.hpp"

namespace nuvik::host {

// Why a source refused or failed. It carries no sentence for the user except
// with readOnly: the client connection chooses the words (see clientError).
struct SourceError {
    enum class Kind { unknownSession, commandFailed, readOnly, notSupported, stalePrompt };
    Kind kind = Kind::notSupported;
    // unknownSession: the session id; commandFailed: a diagnostic detail;
    // readOnly: the sentence saying what to do instead; empty otherwise.
    std::string detail;

    static SourceError unknownSession(std::string sessionID) { return {Kind::unknownSession, std::move(sessionID)}; }
    static SourceError commandFailed(std::string detail) { return {Kind::commandFailed, std::move(detail)}; }
    static SourceError readOnly(std::string sentence) { return {Kind::readOnly, std::move(sentence)}; }
    static SourceError notSupported() { return {Kind::notSupported, {}}; }
    static SourceError stalePrompt() { return {Kind::stalePrompt, {}}; }

    bool operator==(const SourceError&) const = default;
};

// A source fails with its own error, or with a wire error meant for the client as it is.
using SourceFailure = std::variant<SourceError, WireError>;
template <class T> using SourceResult = std::expected<T, SourceFailure>;

// What the client is told of a failure. A command's detail never leaves the host.
WireError clientError(const SourceFailure& failure);
// The same for an exception a source let escape: anything unknown is the source failing.
WireError clientError(std::exception_ptr error);


// Every source is shared and must take concurrent calls. The operations with
// a body here are the defaults a source keeps unless it has its own.
class SessionSource {
public:
    virtual ~SessionSource() = default;

    // Fixed when the source is built; keys the registry's state for it.
    virtual const std::string& id() const = 0;
    virtual boost::asio::awaitable<SourceResult<std::vector<StartTarget>>> startTargets(std::string path);
    // The new session's id.
    virtual boost::asio::awaitable<SourceResult<std::string>> start(AgentLaunch launch, std::string targetId);
    // The folder of a new worktree on a new branch.
    virtual boost::asio::awaitable<SourceResult<std::string>> createStartWorktree(RepoEntry repo, std::string branch);
    virtual boost::asio::awaitable<SourceResult<std::vector<SessionSummary>>> discover() = 0;
    // A new stream of the source's change signal; none for a source that
    // never changes on its own.
    virtual std::optional<ChangeStream> changes() = 0;
    virtual boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID,
                                                                                         int limit) = 0;
    // The same read, widened or reported as `reading` asks; a source that
    // does not read a file tail ignores it.
    virtual boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> transcript(std::string sessionID,
                                                                                         int limit,
                                                                                         TranscriptReading reading);
    // The newest page of scrollback.
    virtual boost::asio::awaitable<SourceResult<std::optional<TerminalHistory>>> terminalHistory(
        std::string sessionID);
    // The page before `before`; the newest page without a cursor.
    virtual boost::asio::awaitable<SourceResult<std::optional<TerminalHistory>>> terminalHistory(
        std::string sessionID, std::optional<TerminalHistoryCursor> before);
    virtual boost::asio::awaitable<SourceResult<std::optional<ScreenSnapshot>>> screen(std::string sessionID) = 0;
    // The screen as escape-sequence text, for the checks made before writing into a session.
    virtual boost::asio::awaitable<SourceResult<std::optional<std::string>>> inputScreen(std::string sessionID);
    // Types the text and submits it.
    virtual boost::asio::awaitable<SourceResult<void>> send(std::string text, std::string sessionID) = 0;
    virtual boost::asio::awaitable<SourceResult<void>> send(TerminalKey key, std::string sessionID) = 0;
    // Puts the text into the agent's input without submitting it.
    virtual boost::asio::awaitable<SourceResult<void>> paste(std::string text, std::string sessionID);
    virtual boost::asio::awaitable<SourceResult<Data>> approvalEvidence(std::string permissionID,
                                                                        std::string sessionID);
    virtual boost::asio::awaitable<SourceResult<void>> answer(std::string permissionID, PermissionDecision decision,
                                                              std::string sessionID) = 0;
    // The sentence shown when text or keys are refused for a session of this source.
    virtual std::optional<std::string> writeRefusal() const;
    virtual boost::asio::awaitable<SourceResult<std::vector<TranscriptEntry>>> subagentTranscript(
        std::string sessionID, std::string subagentID, int limit);
    // Root processes per session, for resource sampling; never fails.
    virtual boost::asio::awaitable<std::map<std::string, std::vector<std::int32_t>>> processRoots();
};

}  // namespace nuvik::host
